/*
 * Owns zeroed memory blocks and touches fresh pages, leaving the allocation itself to the
 * platform's obtain() and giveBack(). A block has one owner: moves hand it over and leave the
 * source empty.
 */
#include "memory/largepages.h"

#include "memory/shortage.h"

#include <new>

#include <utility>

namespace memory {

void touchPages(void *start, std::size_t bytes)
{
    // The smallest page of any system the finder runs on; larger pages just
    // take several writes.
    constexpr std::size_t page = 4096;
    // Volatile keeps the compiler from dropping writes whose values are not read. For 10000 bytes
    // they fall at offsets 0, 4096 and 8192.
    auto *first = static_cast<volatile quint8 *>(start);
    for (std::size_t offset = 0; offset < bytes; offset += page)
        first[offset] = 0;
}

ZeroedBytes::ZeroedBytes(std::size_t size) : length(size)
{
    if (size != 0 && !available(Need::Buffer))
        throw std::bad_alloc();
    if (size != 0)
        bytes = obtain(size, block, blockLength);
}

ZeroedBytes::~ZeroedBytes()
{
    // Empty and moved-from objects hold no block.
    if (block)
        giveBack(block, blockLength);
}

ZeroedBytes::ZeroedBytes(ZeroedBytes &&other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)),
      length(std::exchange(other.length, 0)),
      block(std::exchange(other.block, nullptr)),
      blockLength(std::exchange(other.blockLength, 0))
{ }

ZeroedBytes &ZeroedBytes::operator=(ZeroedBytes &&other) noexcept
{
    // Without this test a self-move would free the block and then keep pointing at it.
    if (this != &other) {
        if (block)
            giveBack(block, blockLength);
        bytes = std::exchange(other.bytes, nullptr);
        length = std::exchange(other.length, 0);
        block = std::exchange(other.block, nullptr);
        blockLength = std::exchange(other.blockLength, 0);
    }
    return *this;
}

} // namespace memory
