#include "capture/windowsync.h"
#include "capture/x11connection.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QHash>
#include <QWindow>

namespace {

// A window manager puts each client in a frame of its own or two; deeper
// trees are not a window manager's.
constexpr int deepestFrame = 8;

// Asks the X server through the finder's own connection, so every request
// the toolkit made before is carried out when the answer comes; a window
// manager's part shows in the geometry of the frame, a child of the root.
// The toolkit must have heard of a new size too: its notice, handled only
// after the window's next resize, would set the window's idea of its size
// back, and a later resize to that size would then do nothing.
class X11WindowSync : public WindowSync, public QAbstractNativeEventFilter
{
public:
    explicit X11WindowSync(xcb_connection_t *connection) : connection(connection)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~X11WindowSync() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & ~0x80) == XCB_CONFIGURE_NOTIFY) {
            const auto *configure = static_cast<const xcb_configure_notify_event_t *>(message);
            if (configure->event == configure->window)
                heardSizes.insert(configure->window, QSize(configure->width, configure->height));
        }
        return false;
    }

    bool caughtUp(const QList<Expected> &windows) override
    {
        for (const Expected &expected : windows) {
            if (expected.window && expected.window->handle() && !shows(expected))
                return false;
        }
        return true;
    }

private:
    bool shows(const Expected &expected)
    {
        const auto client = xcb_window_t(expected.window->winId());
        const xcb_window_t frame = topLevel(client);
        if (frame == XCB_NONE)
            return false;
        const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, frame), nullptr));
        if (!attributes)
            return false;
        const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        if (expected.frame.isEmpty())
            return !viewable;
        if (!viewable)
            return false;
        const Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, frame), nullptr));
        if (!geometry)
            return false;
        const qreal ratio = expected.window->devicePixelRatio();
        const QRect shown(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                          geometry->height + 2 * geometry->border_width);
        const QRect wanted(QPointF(expected.frame.topLeft() * ratio).toPoint(),
                           QSizeF(expected.frame.size() * ratio).toSize());
        const QSize clientSize = QSizeF(expected.window->geometry().size() * ratio).toSize();
        return shown == wanted && heardSizes.value(client) == clientSize;
    }

    // The root's child that holds `window`: its frame, or the window itself.
    xcb_window_t topLevel(xcb_window_t window)
    {
        for (int depth = 0; depth < deepestFrame; ++depth) {
            const Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
            if (!tree)
                return XCB_NONE;
            const xcb_window_t parent = tree->parent;
            const xcb_window_t root = tree->root;
            if (parent == root || parent == XCB_NONE)
                return window;
            window = parent;
        }
        return XCB_NONE;
    }

    xcb_connection_t *connection;
    // The last size the toolkit was told of, per window.
    QHash<xcb_window_t, QSize> heardSizes;
};

} // namespace

std::unique_ptr<WindowSync> createWindowSync()
{
    xcb_connection_t *connection = applicationX11Connection();
    if (!connection)
        return std::make_unique<UntoldWindowSync>();
    return std::make_unique<X11WindowSync>(connection);
}
