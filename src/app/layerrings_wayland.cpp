/*
 * Draws the rings into shared memory and shows them on a wlr-layer-shell surface. connect() opens
 * the display and start() binds the globals; the surface is made by the first show() and torn down
 * by hide(), so the two can alternate on one connection. Replies reach the object through static
 * listener callbacks, run by a blocking roundtrip or by a socket notifier in Qt's event loop. The
 * configure event brings the size that show() needs for its buffer.
 */
#include "app/layerrings.h"
#include "app/protocols/wlr-layer-shell-unstable-v1-client-protocol.h"
#include "capture/shmbuffer.h"

#include <QPainter>
#include <QSocketNotifier>

#include <wayland-client.h>

#include <cstring>

namespace {

class WaylandLayerRings : public LayerRings
{
public:
    explicit WaylandLayerRings(wl_display *display) : display(display) { }

    ~WaylandLayerRings() override
    {
        // The surface and its buffers go before the globals they were made from.
        hide();
        if (shell)
            zwlr_layer_shell_v1_destroy(shell);
        if (shm)
            wl_shm_destroy(shm);
        if (compositor)
            wl_compositor_destroy(compositor);
        if (registry)
            wl_registry_destroy(registry);
        // The notifier watches the connection's descriptor, which disconnecting closes, so it has
        // to go first.
        delete notifier;
        wl_display_disconnect(display);
    }

    // One roundtrip is enough: the compositor announces its globals before it answers, so global()
    // has filled the pointers by then. One left null means failure, and the destructor cleans up
    // the rest.
    bool start()
    {
        registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &registryListener, this);
        if (wl_display_roundtrip(display) < 0 || !compositor || !shm || !shell)
            return false;
        notifier = new QSocketNotifier(wl_display_get_fd(display), QSocketNotifier::Read);
        // Later events, such as a new size or a close, are read here; the flush sends what the
        // callbacks queued, like the acknowledgement in configure().
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] {
            wl_display_dispatch(display);
            wl_display_flush(display);
        });
        return true;
    }

    bool show(const QImage &picture) override
    {
        if (!surface && !makeSurface())
            return false;
        if (size.isEmpty())
            return false;
        // A new buffer each time, since the compositor may still be reading the last one. An
        // output of 1920 by 1080 gives a stride of 7680 bytes.
        auto next = std::make_unique<ShmBuffer>();
        const int stride = size.width() * 4;
        if (!next->create(shm, size.width(), size.height(), stride, WL_SHM_FORMAT_ARGB8888,
                          "ostrel-rings"))
            return false;
        // The compositor's ARGB8888 is Qt's premultiplied ARGB32 in memory.
        QImage target(next->data, size.width(), size.height(), stride,
                      QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::transparent);
        // The temporary painter ends with this statement, so the pixels are complete before the
        // commit. Nothing is scaled: what reaches past the output is cut off.
        QPainter(&target).drawImage(0, 0, picture);
        wl_surface_attach(surface, next->buffer, 0, 0);
        wl_surface_damage(surface, 0, 0, size.width(), size.height());
        wl_surface_commit(surface);
        // The one shown before is the compositor's until the next frame.
        previous = std::move(current);
        // After a third call the second picture is in previous and the first is freed.
        current = std::move(next);
        wl_display_flush(display);
        return true;
    }

    void hide() override
    {
        if (layer)
            zwlr_layer_surface_v1_destroy(layer);
        if (surface)
            wl_surface_destroy(surface);
        layer = nullptr;
        surface = nullptr;
        size = QSize();
        wl_display_flush(display);
        previous.reset();
        current.reset();
    }

    // The compositor may close the surface on its own; it then counts as not shown although the
    // pointer is still set.
    bool shown() const override { return surface && !closed; }

private:
    bool makeSurface()
    {
        closed = false;
        surface = wl_compositor_create_surface(compositor);
        // An empty region: no click lands on the rings.
        wl_region *nowhere = wl_compositor_create_region(compositor);
        // The surface takes a copy of the region, so the region can be destroyed at once.
        wl_surface_set_input_region(surface, nowhere);
        wl_region_destroy(nowhere);
        layer = zwlr_layer_shell_v1_get_layer_surface(
            shell, surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "ostrel-rings");
        zwlr_layer_surface_v1_add_listener(layer, &layerListener, this);
        zwlr_layer_surface_v1_set_anchor(
            layer,
            ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM
                | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
        // Over the whole output, panels included, moving nothing aside.
        zwlr_layer_surface_v1_set_exclusive_zone(layer, -1);
        zwlr_layer_surface_v1_set_keyboard_interactivity(layer, 0);
        // This commit carries no buffer: the protocol wants a configure acknowledged before the
        // first one is attached.
        wl_surface_commit(surface);
        // The compositor answers the first commit with the output's size.
        if (wl_display_roundtrip(display) < 0 || size.isEmpty()) {
            // Leaves no half-made surface behind, so the next show() starts afresh.
            hide();
            return false;
        }
        return true;
    }

    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface,
                       uint32_t version)
    {
        auto *self = static_cast<WaylandLayerRings *>(data);
        if (std::strcmp(interface, wl_compositor_interface.name) == 0 && version >= 4)
            self->compositor = static_cast<wl_compositor *>(
                wl_registry_bind(registry, name, &wl_compositor_interface, 4));
        else if (std::strcmp(interface, wl_shm_interface.name) == 0)
            self->shm
                = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0)
            self->shell = static_cast<zwlr_layer_shell_v1 *>(
                wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
    }
    static void globalRemove(void *, wl_registry *, uint32_t) { }

    static void configure(void *data, zwlr_layer_surface_v1 *layer, uint32_t serial, uint32_t width,
                          uint32_t height)
    {
        auto *self = static_cast<WaylandLayerRings *>(data);
        self->size = QSize(int(width), int(height));
        zwlr_layer_surface_v1_ack_configure(layer, serial);
    }
    static void layerClosed(void *data, zwlr_layer_surface_v1 *)
    {
        static_cast<WaylandLayerRings *>(data)->closed = true;
    }

    // The library keeps pointers to these tables, so they must outlive the objects that use them.
    static constexpr wl_registry_listener registryListener{global, globalRemove};
    static constexpr zwlr_layer_surface_v1_listener layerListener{configure, layerClosed};

    wl_display *display;
    wl_registry *registry = nullptr;
    wl_compositor *compositor = nullptr;
    wl_shm *shm = nullptr;
    zwlr_layer_shell_v1 *shell = nullptr;
    QSocketNotifier *notifier = nullptr;
    wl_surface *surface = nullptr;
    zwlr_layer_surface_v1 *layer = nullptr;
    QSize size;
    bool closed = false;
    std::unique_ptr<ShmBuffer> current;
    std::unique_ptr<ShmBuffer> previous;
};

} // namespace

std::unique_ptr<LayerRings> LayerRings::connect()
{
    // Without the variable libwayland would still try a default socket name, and so might reach a
    // compositor this session does not name.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return nullptr;
    auto rings = std::make_unique<WaylandLayerRings>(display);
    if (!rings->start())
        return nullptr;
    return rings;
}
