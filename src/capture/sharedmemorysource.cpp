#include "capture/sharedmemorysource.h"

#include "capture/platformsource.h"
#include "capture/x11connection.h"
#include "memory/shortage.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Grabs alternate between two blocks: the window still holds the last
// capture while the next one is taken.
constexpr std::size_t keptBlocks = 2;

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// Memory the X server writes captures into: a memory file mapped here and
// handed to the server by its descriptor, so nothing is left behind in the
// system if the finder stops unexpectedly.
class Block
{
public:
    // A block of `bytes` with every page in place, or null.
    static std::unique_ptr<Block> make(std::size_t bytes);
    Block() = default;
    ~Block();
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    bool attach(xcb_connection_t *connection);

    uchar *data = nullptr;
    std::size_t size = 0;
    // The server's name for the block, 0 until it has attached it.
    xcb_shm_seg_t segment = 0;

private:
    int file = -1;
    xcb_connection_t *attachedTo = nullptr;
};

std::unique_ptr<Block> Block::make(std::size_t bytes)
{
    auto block = std::make_unique<Block>();
    block->file = memfd_create("ostrel-capture", MFD_CLOEXEC);
    if (block->file < 0)
        return nullptr;
    // Reserved in full now: a page the system could not supply later would
    // stop the program at its first write instead of failing here.
    if (posix_fallocate(block->file, 0, off_t(bytes)) != 0)
        return nullptr;
    void *mapped
        = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, block->file, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    block->data = static_cast<uchar *>(mapped);
    block->size = bytes;
    // Each page's first write costs a fault: here, not in a grab.
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    for (std::size_t at = 0; at < bytes; at += page)
        block->data[at] = 0;
    return block;
}

Block::~Block()
{
    // A closed connection took the server's attachment with it.
    if (segment && attachedTo == applicationX11Connection())
        xcb_shm_detach(attachedTo, segment);
    if (data)
        munmap(data, size);
    if (file >= 0)
        close(file);
}

bool Block::attach(xcb_connection_t *connection)
{
    // xcb closes the descriptor it sends.
    const int sent = fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (sent < 0)
        return false;
    const xcb_shm_seg_t id = xcb_generate_id(connection);
    Reply<xcb_generic_error_t> error(
        xcb_request_check(connection, xcb_shm_attach_fd_checked(connection, id, sent, 0)));
    if (error)
        return false;
    segment = id;
    attachedTo = connection;
    close(file);
    file = -1;
    return true;
}

// The blocks not in a capture, and the making of new ones off the event
// loop. A capture gives its block back when its last copy is gone, so a
// block is never written while any picture still shows it.
class Pool
{
public:
    ~Pool() { close(); }

    // Makes `count` blocks of `bytes` in a thread of their own, each handed
    // to `ready` there before it is kept.
    void prepare(std::size_t bytes, std::size_t count, std::function<void(Block &)> ready)
    {
        finishPreparing();
        if (!memory::available(memory::Need::Thread))
            return;
        try {
            preparer = std::thread([this, bytes, count, ready] {
                for (std::size_t i = 0; i < count; ++i) {
                    std::unique_ptr<Block> block = Block::make(bytes);
                    if (!block)
                        return;
                    ready(*block);
                    giveBack(std::move(block));
                }
            });
        } catch (const std::system_error &) {
            // Blocks are then made when a grab needs them.
        }
    }

    // A kept block of at least `bytes`, or null.
    std::unique_ptr<Block> take(std::size_t bytes)
    {
        finishPreparing();
        std::unique_ptr<Block> block;
        std::lock_guard<std::mutex> locked(lock);
        for (auto &candidate : idle) {
            if (candidate && candidate->size >= bytes && (!block || candidate->size < block->size))
                std::swap(block, candidate);
        }
        // Smaller blocks are of no use to a screen that has grown.
        if (block)
            idle.erase(std::remove(idle.begin(), idle.end(), nullptr), idle.end());
        else
            idle.clear();
        return block;
    }

    void giveBack(std::unique_ptr<Block> block)
    {
        std::lock_guard<std::mutex> locked(lock);
        if (!closed && idle.size() < keptBlocks)
            idle.push_back(std::move(block));
    }

    // No block is kept from now on.
    void close()
    {
        finishPreparing();
        std::vector<std::unique_ptr<Block>> dropped;
        std::lock_guard<std::mutex> locked(lock);
        closed = true;
        dropped.swap(idle);
    }

private:
    void finishPreparing()
    {
        if (preparer.joinable())
            preparer.join();
    }

    std::mutex lock;
    std::vector<std::unique_ptr<Block>> idle;
    std::thread preparer;
    bool closed = false;
};

// A capture's hold on its block.
struct Lease
{
    std::shared_ptr<Pool> pool;
    std::unique_ptr<Block> block;
};

void endLease(void *info)
{
    std::unique_ptr<Lease> lease(static_cast<Lease *>(info));
    lease->pool->giveBack(std::move(lease->block));
}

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

std::unique_ptr<ScreenSource> platformSource()
{
    return std::make_unique<SharedMemorySource>();
}
