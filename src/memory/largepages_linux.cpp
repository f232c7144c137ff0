#include "memory/largepages.h"

#include "memory/shortage.h"

#include <QtNumeric>

#include <cstdlib>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace memory {

namespace {

constexpr size_t largePage = size_t(2) << 20; // the x86-64 and common arm64 huge page

// A fresh anonymous mapping with room for `bytes` from a large-page boundary,
// the only place the kernel can map one; null when there is none.
void *mapLarge(size_t bytes, size_t &length, void *&start)
{
    // One spare large page lets the block start on the boundary.
    length = bytes + largePage;
    void *address
        = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        return nullptr;
    start = reinterpret_cast<void *>((reinterpret_cast<quintptr>(address) + largePage - 1)
                                     & ~quintptr(largePage - 1));
    madvise(start, bytes, MADV_HUGEPAGE);
    return address;
}

struct Mapping
{
    void *address;
    size_t length;
};

void unmap(void *info)
{
    const Mapping *mapping = static_cast<Mapping *>(info);
    munmap(mapping->address, mapping->length);
    delete mapping;
}

} // namespace

QImage allocateImage(QSize size, QImage::Format format)
{
    if (!available(Need::Picture))
        return QImage();
    if (size.isEmpty() || format == QImage::Format_Invalid)
        return QImage(size, format);
    // QImage's own line rule: whole 32-bit words.
    const qsizetype bitsPerPixel = QImage::toPixelFormat(format).bitsPerPixel();
    qsizetype bits = 0, bytes = 0;
    if (qMulOverflow(qsizetype(size.width()), bitsPerPixel, &bits))
        return QImage();
    const qsizetype bytesPerLine = (bits + 31) / 32 * 4;
    if (qMulOverflow(bytesPerLine, qsizetype(size.height()), &bytes))
        return QImage();
    if (size_t(bytes) < largePage)
        return QImage(size, format);

    size_t length = 0;
    void *start = nullptr;
    void *address = mapLarge(size_t(bytes), length, start);
    if (!address)
        return QImage(size, format);
    return QImage(static_cast<uchar *>(start), size.width(), size.height(), bytesPerLine, format,
                  unmap, new Mapping{address, length});
}

void discard(void *start, std::size_t bytes)
{
    const auto page = quintptr(sysconf(_SC_PAGESIZE));
    const quintptr first = (reinterpret_cast<quintptr>(start) + page - 1) & ~(page - 1);
    const quintptr end = (reinterpret_cast<quintptr>(start) + bytes) & ~(page - 1);
    if (end > first)
        madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
}

void prefault(void *start, std::size_t bytes)
{
    // A fresh large page can stall its first touch for a compaction of
    // memory, at times for over a hundred milliseconds; small pages never
    // do. The block may still become large pages later, as the system finds
    // them.
    const auto page = quintptr(sysconf(_SC_PAGESIZE));
    const quintptr first = (reinterpret_cast<quintptr>(start) + page - 1) & ~(page - 1);
    const quintptr end = (reinterpret_cast<quintptr>(start) + bytes) & ~(page - 1);
    const bool advised = bytes >= largePage && end > first;
    if (advised)
        madvise(reinterpret_cast<void *>(first), end - first, MADV_NOHUGEPAGE);
    touchPages(start, bytes);
    if (advised)
        madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
}

quint8 *ZeroedBytes::obtain(std::size_t size, void *&block, std::size_t &blockLength)
{
    void *start = nullptr;
    if (size >= largePage && (block = mapLarge(size, blockLength, start)))
        return static_cast<quint8 *>(start);
    // Small blocks, or no mapping to be had: the allocator's own zeroed memory.
    block = std::calloc(size, 1);
    if (!block)
        throw std::bad_alloc();
    blockLength = 0;
    return static_cast<quint8 *>(block);
}

void ZeroedBytes::giveBack(void *block, std::size_t blockLength)
{
    if (blockLength != 0)
        munmap(block, blockLength);
    else
        std::free(block);
}

} // namespace memory
