/*
 * Serves memory with plain Qt and C library calls, asking for no large pages and giving none back
 * early.
 */
#include "memory/largepages.h"

#include "memory/shortage.h"

#include <cstdlib>
#include <new>

namespace memory {

QImage allocateImage(QSize size, QImage::Format format)
{
    if (!available(Need::Picture))
        return QImage();
    return QImage(size, format);
}

void discard(void *, std::size_t)
{ }

void prefault(void *start, std::size_t bytes)
{
    // No system call to make here, so the writes alone map the pages.
    touchPages(start, bytes);
}

quint8 *ZeroedBytes::obtain(std::size_t size, void *&block, std::size_t &blockLength)
{
    // calloc returns zeroed memory, and block and bytes start at the same address.
    block = std::calloc(size, 1);
    if (!block)
        throw std::bad_alloc();
    blockLength = size;
    return static_cast<quint8 *>(block);
}

void ZeroedBytes::giveBack(void *block, std::size_t)
{
    std::free(block);
}

} // namespace memory
