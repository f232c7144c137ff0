/*
 * Manages the ownership of a zeroed block, leaving its allocation and release to the platform's
 * obtain() and giveBack(). A move empties the source, so each block is returned once.
 */
#include "memory/largepages.h"

#include "memory/shortage.h"

#include <new>

#include <utility>

namespace memory {

ZeroedBytes::ZeroedBytes(std::size_t size) : length(size)
{
    // Size 0 skips both steps: data() stays null and the destructor has nothing to return.
    if (size != 0 && !available(Need::Buffer))
        throw std::bad_alloc();
    if (size != 0)
        bytes = obtain(size, block, blockLength);
}

ZeroedBytes::~ZeroedBytes()
{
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
    // Moving onto itself would otherwise free the block it keeps.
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
