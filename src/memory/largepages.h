#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>

// Memory for pictures and per-pixel buffers. First touching 33 MB in 4 KB
// pages costs about 8000 page faults, more time than decoding a PNG into it;
// where the system offers them, big blocks live in large pages instead.
namespace memory {

// Like QImage(size, format): an uninitialised picture, null when it cannot be
// made.
QImage allocateImage(QSize size, QImage::Format format);

// Gives the whole pages inside [start, start + bytes) of a block from this
// file back to the system; they read as zero if touched again.
void discard(void *start, std::size_t bytes);

// Writes a zero into every page of [start, start + bytes), so that the system
// maps the pages now rather than at their first use. Only for fresh blocks,
// whose bytes are zero or undefined anyway.
void prefault(void *start, std::size_t bytes);
// prefault's writes, without a word to the system first.
void touchPages(void *start, std::size_t bytes);

// A block of zeroed bytes: fresh pages are zero anyway, so a big block costs
// no fill. Throws std::bad_alloc when it cannot be had.
class ZeroedBytes
{
public:
    ZeroedBytes() = default;
    explicit ZeroedBytes(std::size_t size);
    ~ZeroedBytes();
    ZeroedBytes(ZeroedBytes &&other) noexcept;
    ZeroedBytes &operator=(ZeroedBytes &&other) noexcept;
    ZeroedBytes(const ZeroedBytes &) = delete;
    ZeroedBytes &operator=(const ZeroedBytes &) = delete;

    quint8 *data() { return bytes; }
    const quint8 *data() const { return bytes; }
    std::size_t size() const { return length; }

private:
    // The platform's part: a zeroed block holding `size` bytes, and its return.
    static quint8 *obtain(std::size_t size, void *&block, std::size_t &blockLength);
    static void giveBack(void *block, std::size_t blockLength);

    quint8 *bytes = nullptr;
    std::size_t length = 0;
    void *block = nullptr; // what the system handed out, bytes lie inside
    std::size_t blockLength = 0;
};

} // namespace memory
