#pragma once

#include <QtGlobal>

#include <cstdint>

// The compositor's 32-bit formats (wl_shm's codes, DRM's fourcc) that a
// screencopy picture may come in.
namespace screencopy {

inline constexpr std::uint32_t argb8888 = 0;
inline constexpr std::uint32_t xrgb8888 = 1;
inline constexpr std::uint32_t abgr8888 = 0x34324241;
inline constexpr std::uint32_t xbgr8888 = 0x34324258;

inline bool readable(std::uint32_t format)
{
    return format == argb8888 || format == xrgb8888 || format == abgr8888 || format == xbgr8888;
}

// Whether a picture the compositor describes can be taken: rows that hold
// their pixels, and memory that a wl_shm pool (an int in size) can name.
inline bool takeable(std::uint32_t width, std::uint32_t height, std::uint32_t stride)
{
    return width > 0 && height > 0 && stride / 4 >= width
        && std::uint64_t(stride) * height <= std::uint64_t(INT32_MAX);
}

// Turns the compositor's rows in `data` into Qt's opaque RGB32 in place,
// top row first; false, with the rows untouched, for a format not
// readable().
bool toRgb32(uchar *data, int width, int height, qsizetype stride, std::uint32_t format,
             bool yInverted);

} // namespace screencopy
