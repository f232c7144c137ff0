#include "png/inflate.h"

#include <libdeflate.h>

#include <memory>

namespace png {

Inflated inflateWithLibdeflate(const std::uint8_t *in, std::size_t inSize, std::uint8_t *out,
                               std::size_t outSize)
{
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater)
        return Inflated::NoMemory;
    std::size_t consumed = 0;
    switch (libdeflate_zlib_decompress_ex(inflater.get(), in, inSize, out, outSize, &consumed,
                                          nullptr)) {
    case LIBDEFLATE_SUCCESS:
        return consumed == inSize ? Inflated::Done : Inflated::NotHandled;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return Inflated::NotHandled;
    default:
        return Inflated::Corrupt;
    }
}

} // namespace png
