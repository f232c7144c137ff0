/*
 * Connects to the Wayland compositor as a client of its own and drives a virtual pointer there.
 * The constructor finds the manager through the registry and creates the pointer from it; moveTo
 * and click then send requests on that pointer and wait for a roundtrip. Neither checks for a
 * pointer, so they may be called only when isValid() is true.
 */
#include "virtualpointer.h"

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <cstring>

namespace {

constexpr uint32_t leftButton = 0x110; // BTN_LEFT of the kernel's input codes

void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *self = static_cast<VirtualPointer *>(data);
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        self->manager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}

void globalRemove(void *, wl_registry *, uint32_t)
{ }

const wl_registry_listener registryListener{global, globalRemove};

} // namespace

VirtualPointer::VirtualPointer() : display(wl_display_connect(nullptr))
{
    if (!display)
        return;
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, this);
    // Returns once the compositor has announced its globals, so `manager` is set by now if it is
    // offered at all.
    wl_display_roundtrip(display);
    if (!manager)
        return;
    pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, nullptr);
    wl_display_roundtrip(display);
}

VirtualPointer::~VirtualPointer()
{
    // Each may be null, as the constructor can stop early. The connection goes last because the
    // other objects live on it.
    if (pointer)
        zwlr_virtual_pointer_v1_destroy(pointer);
    if (manager)
        zwlr_virtual_pointer_manager_v1_destroy(manager);
    if (registry)
        wl_registry_destroy(registry);
    if (display)
        wl_display_disconnect(display);
}

void VirtualPointer::moveTo(QPoint at, QSize extent)
{
    // The target is the fraction at/extent: (50, 25) of 100x50 is the middle. A negative
    // coordinate would wrap to a huge one in the cast.
    zwlr_virtual_pointer_v1_motion_absolute(pointer, 0, uint32_t(at.x()), uint32_t(at.y()),
                                            uint32_t(extent.width()), uint32_t(extent.height()));
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
}

void VirtualPointer::click()
{
    for (const uint32_t state :
         {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
        zwlr_virtual_pointer_v1_button(pointer, 0, leftButton, state);
        zwlr_virtual_pointer_v1_frame(pointer);
    }
    wl_display_roundtrip(display);
}
