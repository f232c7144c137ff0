#include "png/inflate.h"

// Builds without ISA-L inflate through libdeflate alone.
namespace png {

Inflated inflatePictureData(const std::uint8_t *in, std::size_t inSize, std::uint8_t *out,
                            std::size_t outSize, std::size_t room, Progress *)
{
    return inflateWithLibdeflate(in, inSize, out, outSize, room);
}

} // namespace png
