/*
 * Decompresses the whole stream in one call, then turns libdeflate's result and two byte counts
 * into a verdict.
 */
#include "png/inflate.h"

#include <libdeflate.h>

#include <memory>

namespace png {

Inflated inflateWithLibdeflate(const std::uint8_t *in, std::size_t inSize, std::uint8_t *out,
                               std::size_t outSize, std::size_t room)
{
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater)
        return Inflated::NoMemory;
    std::size_t consumed = 0, given = 0;
    // With `given` asked for, libdeflate reports short output as success, so the length is checked
    // below.
    switch (
        libdeflate_zlib_decompress_ex(inflater.get(), in, inSize, out, room, &consumed, &given)) {
    case LIBDEFLATE_SUCCESS:
        if (given < outSize)
            return Inflated::Corrupt;
        // For `outSize` 100, 120 bytes given is Done whatever was consumed; exactly 100 also needs
        // all input used.
        return given > outSize || consumed == inSize ? Inflated::Done : Inflated::NotHandled;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        // How much of the room it filled is not said.
        return Inflated::NotHandled;
    default:
        return Inflated::Corrupt;
    }
}

} // namespace png
