#include "png/inflate.h"

// Builds without ISA-L inflate through libdeflate alone.
namespace png {

Inflated inflatePictureData(const std::uint8_t *in, std::size_t inSize, std::uint8_t *out,
                            std::size_t outSize, Progress *)
{
    return inflateWithLibdeflate(in, inSize, out, outSize);
}

} // namespace png
