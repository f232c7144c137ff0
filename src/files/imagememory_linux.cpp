#include "files/imagememory.h"

#include <QtNumeric>

#include <sys/mman.h>

namespace files {

namespace {

constexpr size_t largePage = size_t(2) << 20; // the x86-64 and common arm64 huge page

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

    // One spare large page lets the picture start on a large-page boundary,
    // the only place the kernel can map one.
    const size_t length = size_t(bytes) + largePage;
    void *address
        = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        return QImage(size, format);
    const auto start = (reinterpret_cast<quintptr>(address) + largePage - 1) & ~(largePage - 1);
    madvise(reinterpret_cast<void *>(start), size_t(bytes), MADV_HUGEPAGE);
    return QImage(reinterpret_cast<uchar *>(start), size.width(), size.height(), bytesPerLine,
                  format, unmap, new Mapping{address, length});
}

} // namespace files
