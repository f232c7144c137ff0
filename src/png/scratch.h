#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace png {

// Working bytes that are always written before they are read. Unlike a
// vector's they are not filled first, so the pages of a fresh block are
// touched only as far as the work reaches.
class Scratch
{
public:
    std::uint8_t *data() { return bytes.get(); }
    const std::uint8_t *data() const { return bytes.get(); }
    std::size_t size() const { return length; }

    // At least `size` bytes; what they held is lost when they grow. Throws
    // std::bad_alloc.
    void makeRoom(std::size_t size)
    {
        if (size <= length)
            return;
        bytes.reset(new std::uint8_t[size]);
        length = size;
    }

private:
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length = 0;
};

} // namespace png
