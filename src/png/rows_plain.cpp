// The generic rows: the plain loops in rows.cpp do every byte.
#include "png/rows.h"

namespace png::rows::plain {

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

} // namespace png::rows::plain
