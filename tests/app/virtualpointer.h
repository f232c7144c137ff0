#pragma once

#include <QPoint>
#include <QSize>

struct wl_display;
struct wl_registry;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

// A mouse of the test's own on a wlroots compositor: a virtual pointer on a
// connection of its own, which gives the seat a pointer (a headless one has
// none) and clicks where it is told, as a player's mouse would.
class VirtualPointer
{
public:
    VirtualPointer();
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer &) = delete;
    VirtualPointer &operator=(const VirtualPointer &) = delete;

    // False where the compositor offers no virtual pointers.
    bool isValid() const { return pointer != nullptr; }
    // Moves to `at` on a desktop `extent` large, in its logical pixels.
    void moveTo(QPoint at, QSize extent);
    // A press and release of the left button where the pointer is.
    void click();

    zwlr_virtual_pointer_manager_v1 *manager = nullptr;

private:
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    zwlr_virtual_pointer_v1 *pointer = nullptr;
};
