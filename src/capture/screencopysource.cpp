/*
 * Copies a screen's pixels from a wlroots compositor over a Wayland connection of its own, into
 * shared memory that the resulting pixmap may show directly. connect() binds the compositor's
 * globals in two roundtrips. Each grab() then catches up on events, asks for a frame, waits for
 * its description, takes a matching buffer from the Pool, has the compositor copy into it and
 * wraps it in a QImage. The image's cleanup, endLease(), returns the buffer, even when the
 * connection has ended in the meantime.
 */
#include "capture/screencopysource.h"

#include "capture/protocols/wlr-screencopy-unstable-v1-client-protocol.h"
#include "capture/screencopypixels.h"
#include "capture/shmbuffer.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScreen>

#include <wayland-client.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace {

// Grabs alternate between two buffers: the window still holds the last
// capture while the next one is taken.
constexpr std::size_t keptBuffers = 2;

// Memory the compositor copies a frame into.
struct Buffer : ShmBuffer
{
    // In a capture, or being copied into.
    bool leased = false;

    // All four must match, as the size, stride and format of a wl_buffer are fixed when it is
    // created.
    bool fits(int w, int h, int s, std::uint32_t f) const
    {
        return width == w && height == h && stride == s && format == f;
    }
};

// The buffers, and the captures that still show one of them. A capture may
// end in any thread, and after the connection: the wl_buffers belong to the
// connection's thread, the memory to the last capture that shows it.
struct Pool
{
    // Guards `buffers`, `closed` and the `leased` flags, since endLease() may run in another
    // thread than take().
    std::mutex lock;
    std::vector<std::unique_ptr<Buffer>> buffers;
    // Once set, endLease() drops its buffer instead of leaving it for reuse.
    bool closed = false;

    // Reuses a free buffer that matches or makes a new one, and returns it leased; null when none
    // can be made. The pool keeps ownership, so the lease has to end through giveBack() or
    // endLease().
    Buffer *take(wl_shm *shm, int width, int height, int stride, std::uint32_t format)
    {
        const std::lock_guard<std::mutex> held(lock);
        // A buffer of another size is of no more use.
        buffers.erase(std::remove_if(buffers.begin(), buffers.end(),
                                     [&](const std::unique_ptr<Buffer> &b) {
                                         // Leased buffers stay whatever their size, because a
                                         // capture may still show their memory.
                                         return !b->leased
                                             && !b->fits(width, height, stride, format);
                                     }),
                      buffers.end());
        // Captures held long enough may have needed more; keep no more free.
        Buffer *free = nullptr;
        // Only matching buffers are still free after the first pass. With three of them, the first
        // is chosen, the second is kept as well, and the third is erased, as 3 exceeds
        // keptBuffers.
        std::size_t kept = 0;
        buffers.erase(std::remove_if(buffers.begin(), buffers.end(),
                                     [&](const std::unique_ptr<Buffer> &b) {
                                         if (b->leased)
                                             return false;
                                         // The raw pointer survives the reshuffling, which moves
                                         // the unique_ptrs and not the buffers, and the chosen
                                         // buffer is not erased, as its own count is 1.
                                         if (!free)
                                             free = b.get();
                                         return ++kept > keptBuffers;
                                     }),
                      buffers.end());
        if (free) {
            free->leased = true;
            return free;
        }
        auto made = std::make_unique<Buffer>();
        if (!made->create(shm, width, height, stride, format, "ostrel-screencopy"))
            return nullptr;
        made->leased = true;
        buffers.push_back(std::move(made));
        return buffers.back().get();
    }

    // Back from a grab that made no capture; `broken` when the compositor
    // may still write into it.
    void giveBack(Buffer *buffer, bool broken)
    {
        const std::lock_guard<std::mutex> held(lock);
        buffer->leased = false;
        if (broken)
            drop(buffer);
    }

    // The connection's end: no buffer is handed out or kept from now on.
    void close()
    {
        const std::lock_guard<std::mutex> held(lock);
        closed = true;
        // Every wl_buffer goes now, leased or not, while the display still exists; leased entries
        // keep their memory until endLease() drops them.
        for (const std::unique_ptr<Buffer> &buffer : buffers) {
            wl_buffer_destroy(buffer->buffer);
            buffer->buffer = nullptr;
        }
        buffers.erase(std::remove_if(buffers.begin(), buffers.end(),
                                     [](const std::unique_ptr<Buffer> &b) { return !b->leased; }),
                      buffers.end());
    }

    // The caller holds `lock`, and the buffer must be in the list, since erase() may not be given
    // the end iterator.
    void drop(Buffer *buffer)
    {
        buffers.erase(
            std::find_if(buffers.begin(), buffers.end(),
                         [&](const std::unique_ptr<Buffer> &b) { return b.get() == buffer; }));
    }
};

// A capture's hold on its buffer.
struct Lease
{
    // Shared, so that the mutex and the buffer's memory outlive the Connection for as long as a
    // capture needs them.
    std::shared_ptr<Pool> pool;
    Buffer *buffer;
};

// The cleanup function of the QImage made in grab(): Qt calls it once the last image sharing the
// pixels is gone.
void endLease(void *info)
{
    auto *lease = static_cast<Lease *>(info);
    {
        // The lock is released at the end of this inner scope, before the lease is deleted: the
        // lease may hold the last reference to the pool, and with it the mutex.
        const std::lock_guard<std::mutex> held(lease->pool->lock);
        lease->buffer->leased = false;
        if (lease->pool->closed)
            lease->pool->drop(lease->buffer);
    }
    delete lease;
}

struct Output
{
    // The registry's number for this output, by which its removal is announced.
    std::uint32_t name = 0;
    wl_output *output = nullptr;
    // The version bound, which decides how releaseOutput() lets go of it.
    std::uint32_t version = 0;
    // The connector's name (wl_output 4), as the toolkit names its screen.
    QString connector;
    // The top left corner in the compositor's layout, which outputFor() compares with the screen's
    // when no connector name matches.
    QPoint position;
};

// What the compositor says of one frame.
struct Frame
{
    // The manager's bound version, which decides which event completes the description.
    std::uint32_t version = 1;
    // Set when a shared-memory buffer is described; if it is still false once `described` is true,
    // the compositor has only graphics memory to offer.
    bool offered = false;
    bool takeable = false;
    // Set by a failure too, so that the first wait in grab() ends either way.
    bool described = false;
    std::uint32_t format = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    bool yInverted = false;
    bool ready = false;
    bool failed = false;
};

// Lost covers errors of the connection and of poll(), after which grab() gives the source up;
// after TimedOut a later grab may try again.
enum class Wait { Done, TimedOut, Lost };

// Reads and dispatches this connection's events, and no other's, until
// `done` or the deadline; the toolkit's own connection and event loop wait.
template <typename Done>
Wait waitUntil(wl_display *display, const QDeadlineTimer &deadline, Done done)
{
    for (;;) {
        // Queued events are dispatched before `done` is asked, so a result that has already been
        // read counts even when the deadline has passed.
        if (wl_display_dispatch_pending(display) < 0)
            return Wait::Lost;
        if (done())
            return Wait::Done;
        // EAGAIN means that the socket takes no more for now; what is left stays queued for a
        // later flush.
        if (wl_display_flush(display) < 0 && errno != EAGAIN)
            return Wait::Lost;
        // Nonzero means that events are already queued, and these must be dispatched before a read
        // can be prepared.
        if (wl_display_prepare_read(display) != 0)
            continue;
        pollfd socket{wl_display_get_fd(display), POLLIN, 0};
        // A deadline that has passed gives 0, so poll() looks at the socket without waiting, and
        // data already there is still read and dispatched.
        const int polled = poll(&socket, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        if (polled <= 0) {
            // A prepared read has to be carried out or cancelled, or other readers of this display
            // would wait for it.
            wl_display_cancel_read(display);
            // A signal only interrupted the wait, and the next round works out the time left anew.
            if (polled < 0 && errno == EINTR)
                continue;
            return polled == 0 ? Wait::TimedOut : Wait::Lost;
        }
        if (wl_display_read_events(display) < 0)
            return Wait::Lost;
    }
}

} // namespace

// Owns the Wayland objects. The registry listener holds its address, so it must stay in one place,
// which connect() ensures by making it on the heap.
struct ScreenCopySource::Connection
{
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_shm *shm = nullptr;
    zwlr_screencopy_manager_v1 *manager = nullptr;
    std::uint32_t managerName = 0;
    std::uint32_t managerVersion = 0;
    std::vector<std::unique_ptr<Output>> outputs;
    std::shared_ptr<Pool> pool = std::make_shared<Pool>();

    // Everything made from the display goes before the display itself. The null checks cover a
    // connect() that gave up halfway and a manager that was withdrawn.
    ~Connection()
    {
        pool->close();
        for (const std::unique_ptr<Output> &output : outputs)
            releaseOutput(*output);
        if (manager)
            zwlr_screencopy_manager_v1_destroy(manager);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // The release request, which tells the compositor, exists only from wl_output 3 on; an older
    // output can only be forgotten on this side.
    static void releaseOutput(Output &output)
    {
        if (output.version >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(output.output);
        else
            wl_output_destroy(output.output);
    }

    // Waits for the compositor to answer everything sent so far.
    Wait roundtrip(const QDeadlineTimer &deadline)
    {
        bool answered = false;
        static const wl_callback_listener doneListener{
            [](void *data, wl_callback *callback, std::uint32_t) {
                *static_cast<bool *>(data) = true;
                wl_callback_destroy(callback);
            }};
        wl_callback *callback = wl_display_sync(display);
        wl_callback_add_listener(callback, &doneListener, &answered);
        const Wait wait = waitUntil(display, deadline, [&] { return answered; });
        // Without an answer the callback still points at `answered` on this stack, so it must go
        // before the return; with one, the listener has already destroyed it.
        if (!answered)
            wl_callback_destroy(callback);
        return wait;
    }

    // The output that shows `screen`: by its connector's name, else by its
    // place, else the one there is.
    Output *outputFor(const QScreen *screen) const
    {
        if (outputs.empty())
            return nullptr;
        if (outputs.size() == 1 || !screen)
            return outputs.front().get();
        for (const std::unique_ptr<Output> &output : outputs)
            if (!output->connector.isEmpty() && output->connector == screen->name())
                return output.get();
        // Outputs bound below version 4 send no connector name, so their place has to do.
        for (const std::unique_ptr<Output> &output : outputs)
            if (output->position == screen->geometry().topLeft())
                return output.get();
        return outputs.front().get();
    }

    static const wl_registry_listener registryListener;
    static const wl_output_listener outputListener;
};

// Binds globals as they are announced, first during connect() and later whenever events are
// dispatched, and lets them go on removal. Only one wl_shm and one manager are held at a time, but
// every output is.
const wl_registry_listener ScreenCopySource::Connection::registryListener{
    [](void *data, wl_registry *registry, std::uint32_t name, const char *interface,
       std::uint32_t version) {
        auto *self = static_cast<Connection *>(data);
        const QByteArray kind(interface);
        if (kind == wl_shm_interface.name && !self->shm) {
            self->shm
                = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (kind == zwlr_screencopy_manager_v1_interface.name && !self->manager) {
            // Version 3 names every kind of buffer before the client copies.
            self->managerVersion = std::min<std::uint32_t>(version, 3);
            self->managerName = name;
            self->manager = static_cast<zwlr_screencopy_manager_v1 *>(wl_registry_bind(
                registry, name, &zwlr_screencopy_manager_v1_interface, self->managerVersion));
        } else if (kind == wl_output_interface.name) {
            auto output = std::make_unique<Output>();
            output->name = name;
            // Capped at 4, the version whose events outputListener covers; a compositor that
            // offers 3 is bound at 3.
            output->version = std::min<std::uint32_t>(version, 4);
            output->output = static_cast<wl_output *>(
                wl_registry_bind(registry, name, &wl_output_interface, output->version));
            // The listener keeps a raw pointer, which stays valid as the vector grows because each
            // Output is allocated on its own.
            wl_output_add_listener(output->output, &outputListener, output.get());
            self->outputs.push_back(std::move(output));
        }
    },
    [](void *data, wl_registry *, std::uint32_t name) {
        auto *self = static_cast<Connection *>(data);
        // The null left here is what grab() checks before it asks for a frame.
        if (name == self->managerName && self->manager) {
            zwlr_screencopy_manager_v1_destroy(self->manager);
            self->manager = nullptr;
        }
        auto gone = std::find_if(self->outputs.begin(), self->outputs.end(),
                                 [&](const std::unique_ptr<Output> &o) { return o->name == name; });
        if (gone != self->outputs.end()) {
            // Released by hand, since an Output does not destroy its wl_output when it is erased.
            releaseOutput(**gone);
            self->outputs.erase(gone);
        }
    },
};

// The handlers follow the protocol's order: geometry, mode, done, scale, name, description. The
// empty ones are needed, because libwayland aborts on an event whose handler is null.
const wl_output_listener ScreenCopySource::Connection::outputListener{
    [](void *data, wl_output *, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
       std::int32_t, const char *, const char *,
       std::int32_t) { static_cast<Output *>(data)->position = QPoint(x, y); },
    [](void *, wl_output *, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {},
    [](void *, wl_output *) {},
    [](void *, wl_output *, std::int32_t) {},
    [](void *data, wl_output *, const char *name) {
        static_cast<Output *>(data)->connector = QString::fromUtf8(name);
    },
    [](void *, wl_output *, const char *) {},
};

namespace {

// Records the events of one capture in the Frame on grab()'s stack, in the protocol's order:
// buffer, flags, ready, failed, damage, linux_dmabuf, buffer_done.
const zwlr_screencopy_frame_v1_listener frameListener{
    [](void *data, zwlr_screencopy_frame_v1 *, std::uint32_t format, std::uint32_t width,
       std::uint32_t height, std::uint32_t stride) {
        auto *frame = static_cast<Frame *>(data);
        frame->offered = true;
        // Judged on the unsigned values, before the casts below: whatever passes has a width,
        // height and stride that fit an int.
        frame->takeable = screencopy::takeable(width, height, stride);
        frame->format = format;
        frame->width = int(width);
        frame->height = int(height);
        frame->stride = int(stride);
        // Before version 3 the one buffer named is the one to copy into.
        if (frame->version < 3)
            frame->described = true;
    },
    [](void *data, zwlr_screencopy_frame_v1 *, std::uint32_t flags) {
        // The flags come before the ready event, so grab() knows the row order by the time it
        // converts the pixels.
        static_cast<Frame *>(data)->yInverted = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
    },
    [](void *data, zwlr_screencopy_frame_v1 *, std::uint32_t, std::uint32_t, std::uint32_t) {
        static_cast<Frame *>(data)->ready = true;
    },
    [](void *data, zwlr_screencopy_frame_v1 *) {
        auto *frame = static_cast<Frame *>(data);
        frame->failed = true;
        frame->described = true;
    },
    [](void *, zwlr_screencopy_frame_v1 *, std::uint32_t, std::uint32_t, std::uint32_t,
       std::uint32_t) {},
    [](void *, zwlr_screencopy_frame_v1 *, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void *data, zwlr_screencopy_frame_v1 *) { static_cast<Frame *>(data)->described = true; },
};

} // namespace

// Gives null when no compositor answers, when it lacks wl_shm or the screencopy manager, or when
// both roundtrips together take longer than `timeoutMs`.
std::unique_ptr<ScreenCopySource> ScreenCopySource::connect(int timeoutMs)
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return nullptr;
    // The Connection takes the display over, so each return from here on disconnects it unless the
    // source is made.
    auto connection = std::make_unique<Connection>();
    connection->display = display;
    connection->registry = wl_display_get_registry(display);
    wl_registry_add_listener(connection->registry, &Connection::registryListener, connection.get());
    // The globals, then what the outputs say of themselves.
    const QDeadlineTimer deadline(timeoutMs);
    // The second roundtrip is needed because the outputs are bound only while the first is
    // dispatched, and their own events follow later.
    if (connection->roundtrip(deadline) != Wait::Done || !connection->manager || !connection->shm
        || connection->roundtrip(deadline) != Wait::Done)
        return nullptr;
    return std::unique_ptr<ScreenCopySource>(
        new ScreenCopySource(std::move(connection), timeoutMs));
}

ScreenCopySource::ScreenCopySource(std::unique_ptr<Connection> connection, int timeoutMs)
    : wayland(std::move(connection)), timeoutMs(timeoutMs)
{ }

// Defined where Connection is complete, as unique_ptr requires in order to delete it.
ScreenCopySource::~ScreenCopySource() = default;

QPixmap ScreenCopySource::grab(QScreen *screen)
{
    // Returns before lastProblem is cleared, so the reason for the withdrawal stays readable.
    if (withdrawn)
        return {};
    lastProblem.clear();
    // For failures that end this source for good; the others set only lastProblem, and the next
    // grab tries again.
    auto lose = [this](const QString &why) {
        withdrawn = true;
        lastProblem = why;
        return QPixmap();
    };
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Outputs and the manager may have come and gone since the last grab.
    if (waitUntil(wayland->display, QDeadlineTimer(0), [] { return false; }) == Wait::Lost)
        return lose(tr("The compositor closed the connection for screen copies"));
    if (!wayland->manager)
        return lose(tr("The compositor no longer offers screen copies"));
    Output *output = wayland->outputFor(screen);
    if (!output) {
        lastProblem = tr("The compositor shows no output to copy");
        return {};
    }

    Frame frame;
    frame.version = wayland->managerVersion;
    // The 0 leaves the mouse pointer out of the copy.
    zwlr_screencopy_frame_v1 *copy
        = zwlr_screencopy_manager_v1_capture_output(wayland->manager, 0, output->output);
    // The listener writes into `frame` on this stack, so every return below must destroy `copy`
    // first.
    zwlr_screencopy_frame_v1_add_listener(copy, &frameListener, &frame);
    // One deadline covers both the description and the copy.
    const QDeadlineTimer deadline(timeoutMs);
    Wait wait = waitUntil(wayland->display, deadline, [&] { return frame.described; });
    Buffer *buffer = nullptr;
    if (wait == Wait::Done && !frame.failed) {
        // A format that cannot be read is reported as eight hex digits, so code 2 would show as
        // 00000002.
        if (!frame.offered || !screencopy::readable(frame.format)) {
            zwlr_screencopy_frame_v1_destroy(copy);
            return lose(frame.offered
                            ? tr("The compositor copies the screen in a format the finder does "
                                 "not read (%1)")
                                  .arg(frame.format, 8, 16, QLatin1Char('0'))
                            : tr("The compositor copies the screen only into graphics memory"));
        }
        // Checked before a buffer is taken, so its size in bytes fits an int: 1920 by 1080 at 7680
        // bytes a row makes 8294400.
        if (!frame.takeable) {
            zwlr_screencopy_frame_v1_destroy(copy);
            return lose(tr("The compositor describes a copy of the screen the finder cannot "
                           "take (%1x%2, %3 bytes a row)")
                            .arg(frame.width)
                            .arg(frame.height)
                            .arg(frame.stride));
        }
        buffer = wayland->pool->take(wayland->shm, frame.width, frame.height, frame.stride,
                                     frame.format);
        if (!buffer) {
            zwlr_screencopy_frame_v1_destroy(copy);
            lastProblem = tr("No memory for a copy of the screen");
            return {};
        }
        // From this request until ready or failed arrives, the buffer is the compositor's to write
        // into.
        zwlr_screencopy_frame_v1_copy(copy, buffer->buffer);
        wait = waitUntil(wayland->display, deadline, [&] { return frame.ready || frame.failed; });
    }
    zwlr_screencopy_frame_v1_destroy(copy);
    if (wait == Wait::Done && frame.ready) {
        // The result needs no check, as readable() above accepts the same four formats that
        // toRgb32() converts.
        screencopy::toRgb32(buffer->data, frame.width, frame.height, frame.stride, frame.format,
                            frame.yInverted);
        // The image takes the lease over, and endLease() deletes it, which can happen as early as
        // fromImage() if the pixmap copies the pixels.
        auto *lease = new Lease{wayland->pool, buffer};
        QImage image(buffer->data, frame.width, frame.height, frame.stride, QImage::Format_RGB32,
                     endLease, lease);
        // On Qt's raster pixmaps this shares the buffer rather than copying it.
        QPixmap pixmap = QPixmap::fromImage(std::move(image));
        pixmap.setDevicePixelRatio(1.0);
        return pixmap;
    }
    // Only the failed event shows that the compositor is done with the buffer; after a timeout or
    // a lost connection it is dropped rather than reused.
    if (buffer)
        wayland->pool->giveBack(buffer, wait != Wait::Done);
    if (wait == Wait::Lost)
        return lose(tr("The compositor closed the connection for screen copies"));
    if (wait == Wait::TimedOut) {
        lastProblem = tr("The compositor gave no copy of the screen within %1 s")
                          .arg(qMax(1, timeoutMs / 1000));
        return {};
    }
    lastProblem = tr("The compositor could not copy the screen");
    return {};
}
