#include "capture/sharedmemorysource.h"

#include "capture/sharedmemorypool.h"
#include "capture/x11connection.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/socket.h>

#include <cstdlib>

using sharedmemory::Block;
using sharedmemory::endLease;
using sharedmemory::keptBlocks;
using sharedmemory::Lease;
using sharedmemory::Pool;

namespace {

// The picture format of the server's pixels, as Qt's grab names them; other
// layouts go to Qt's grab.
QImage::Format formatOf(int depth, int bitsPerPixel, const xcb_visualtype_t &visual)
{
    if (visual._class != XCB_VISUAL_CLASS_TRUE_COLOR)
        return QImage::Format_Invalid;
    const auto masks = [&](quint32 red, quint32 green, quint32 blue) {
        return visual.red_mask == red && visual.green_mask == green && visual.blue_mask == blue;
    };
    if (bitsPerPixel == 32 && depth == 24 && masks(0xff0000, 0xff00, 0xff))
        return QImage::Format_RGB32;
    if (bitsPerPixel == 16 && depth == 16 && masks(0xf800, 0x7e0, 0x1f))
        return QImage::Format_RGB16;
    if (bitsPerPixel == 16 && depth == 15 && masks(0x7c00, 0x3e0, 0x1f))
        return QImage::Format_RGB555;
    return QImage::Format_Invalid;
}

} // namespace

struct SharedMemorySource::Server
{
    ~Server() { pool->close(); }

    // The whole of `screen`, null when the server did not deliver it.
    QImage grab(QScreen *screen);
    // Blocks for `count` grabs of `area`, made off the event loop.
    void prepare(const QRect &area, std::size_t count);
    bool grabInto(Block &block, const QRect &area);

    // A capture `width` pixels wide as the server lays out its rows.
    qsizetype bytesPerLine(int width) const
    {
        const qsizetype bytes = (qsizetype(width) * bitsPerPixel + 7) / 8;
        return (bytes + linePad - 1) / linePad * linePad;
    }
    std::size_t bytesFor(QSize size) const
    {
        return std::size_t(bytesPerLine(size.width())) * std::size_t(size.height());
    }

    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    int depth = 0;
    int bitsPerPixel = 0;
    int linePad = 4; // bytes
    QImage::Format format = QImage::Format_Invalid;
    // The server refused a block: grabs go to Qt's from then on.
    bool refused = false;
    std::shared_ptr<Pool> pool = std::make_shared<Pool>();
};

namespace {

// The X server of the application's connection, where it can share memory.
std::unique_ptr<SharedMemorySource::Server> sharingServer()
{
    xcb_connection_t *connection = applicationX11Connection();
    if (!connection || xcb_connection_has_error(connection))
        return nullptr;
    // Descriptors pass only through a local socket; over a network the
    // server could not see this machine's memory anyway.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(xcb_get_file_descriptor(connection), reinterpret_cast<sockaddr *>(&address),
                    &length)
            != 0
        || address.ss_family != AF_UNIX)
        return nullptr;
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!extension || !extension->present)
        return nullptr;
    Reply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
    // Memory handed over by descriptor came with version 1.2.
    if (!version || version->major_version < 1
        || (version->major_version == 1 && version->minor_version < 2))
        return nullptr;

    const xcb_setup_t *setup = xcb_get_setup(connection);
    const bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    if (setup->image_byte_order
        != (littleEndian ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST))
        return nullptr;
    // With several X screens the one Qt chose is not known here.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (screens.rem != 1)
        return nullptr;
    const xcb_screen_t *xscreen = screens.data;

    auto server = std::make_unique<SharedMemorySource::Server>();
    server->connection = connection;
    server->root = xscreen->root;
    server->depth = xscreen->root_depth;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
         xcb_format_next(&formats)) {
        if (formats.data->depth == xscreen->root_depth) {
            server->bitsPerPixel = formats.data->bits_per_pixel;
            server->linePad = formats.data->scanline_pad / 8;
        }
    }
    // Qt's pictures start every row on a 4-byte boundary.
    if (server->linePad <= 0 || server->linePad % 4 != 0)
        return nullptr;
    for (auto depths = xcb_screen_allowed_depths_iterator(xscreen); depths.rem;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == xscreen->root_visual)
                server->format = formatOf(server->depth, server->bitsPerPixel, *visuals.data);
        }
    }
    if (server->format == QImage::Format_Invalid)
        return nullptr;
    return server;
}

// Where `screen` lies on the root window, in the server's pixels: Qt keeps
// a screen's corner in them and scales only its size.
QRect areaOf(const QScreen *screen)
{
    const QRect geometry = screen->geometry();
    return QRect(geometry.topLeft(), geometry.size() * screen->devicePixelRatio());
}

} // namespace

QImage SharedMemorySource::Server::grab(QScreen *screen)
{
    if (xcb_connection_has_error(connection))
        return {};
    Reply<xcb_get_geometry_reply_t> rootGeometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr));
    if (!rootGeometry)
        return {};
    const QRect area = areaOf(screen) & QRect(0, 0, rootGeometry->width, rootGeometry->height);
    if (area.isEmpty())
        return {};
    const qsizetype stride = bytesPerLine(area.width());
    const std::size_t bytes = bytesFor(area.size());
    std::unique_ptr<Block> block = pool->take(bytes);
    if (!block) {
        block = Block::make(bytes);
        if (!block)
            return {};
        // This grab paid for a new block; the next one finds its block ready.
        prepare(area, 1);
    }
    if (!block->segment && !block->attach(connection)) {
        refused = true;
        return {};
    }
    if (!grabInto(*block, area)) {
        pool->giveBack(std::move(block));
        return {};
    }
    if (format == QImage::Format_RGB32) {
        // The server leaves the unused byte as it is; Qt's pictures and
        // Qt's grab have it opaque.
        for (int y = 0; y < area.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(block->data + y * stride);
            for (int x = 0; x < area.width(); ++x)
                line[x] |= 0xff000000u;
        }
    }
    auto *lease = new Lease{pool, std::move(block)};
    QImage image(lease->block->data, area.width(), area.height(), stride, format, endLease, lease);
    if (image.isNull())
        endLease(lease);
    return image;
}

bool SharedMemorySource::Server::grabInto(Block &block, const QRect &area)
{
    xcb_generic_error_t *error = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        connection,
        xcb_shm_get_image(connection, root, qint16(area.x()), qint16(area.y()),
                          quint16(area.width()), quint16(area.height()), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, block.segment, 0),
        &error));
    std::free(error);
    return reply && reply->depth == depth && reply->size == bytesFor(area.size());
}

void SharedMemorySource::Server::prepare(const QRect &area, std::size_t count)
{
    // The server's first write to each page of a block costs it a fault
    // too, 12 ms on a 4K screen: a grab whose pixels nobody reads takes that.
    // xcb lets any thread use the connection.
    pool->prepare(bytesFor(area.size()), count, [this, area](Block &block) {
        if (block.attach(connection))
            grabInto(block, area);
    });
}

SharedMemorySource::SharedMemorySource() : server(sharingServer())
{
    // The blocks for the first two grabs, touched before the first click.
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!server || !primary)
        return;
    const xcb_screen_t *xscreen = xcb_setup_roots_iterator(xcb_get_setup(server->connection)).data;
    const QRect area
        = areaOf(primary) & QRect(0, 0, xscreen->width_in_pixels, xscreen->height_in_pixels);
    if (!area.isEmpty())
        server->prepare(area, keptBlocks);
}

SharedMemorySource::~SharedMemorySource() = default;

QPixmap SharedMemorySource::grab(QScreen *screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    shared = false;
    if (!screen)
        return {};
    if (server) {
        QImage image = server->grab(screen);
        if (server->refused)
            server.reset();
        if (!image.isNull()) {
            shared = true;
            // On Qt's raster pixmaps this shares the block rather than copying it.
            return QPixmap::fromImage(std::move(image));
        }
    }
    return toolkit.grab(screen);
}
