// The generic rows: the plain loops in pngrows.cpp do every byte.
#include "files/pngrows.h"

namespace files::png::rows::plain {

std::size_t addAbove(std::uint8_t *, const std::uint8_t *, std::size_t)
{
    return 0;
}

std::size_t addLeft(std::uint8_t *, std::size_t, int)
{
    return 0;
}

std::size_t addAverage(std::uint8_t *, const std::uint8_t *, std::size_t, int)
{
    return 0;
}

std::size_t addPaeth(std::uint8_t *, const std::uint8_t *, std::size_t, int)
{
    return 0;
}

std::size_t expand(const std::uint8_t *, QRgb *, std::size_t, int)
{
    return 0;
}

} // namespace files::png::rows::plain
