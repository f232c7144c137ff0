#include "capture/screencopypixels.h"

#include <algorithm>

namespace screencopy {

namespace {

// XRGB and ARGB lie in memory as Qt's RGB32 does; the unused byte (or the
// output's alpha, which shows nothing) becomes opaque, as Qt's own grab has
// it.
inline quint32 fromXrgb(quint32 pixel)
{
    return pixel | 0xff000000u;
}

// XBGR and ABGR have red and blue the other way round.
inline quint32 fromXbgr(quint32 pixel)
{
    return 0xff000000u | (pixel & 0x0000ff00u) | ((pixel & 0xffu) << 16) | ((pixel >> 16) & 0xffu);
}

template <quint32 (*convert)(quint32)> void convertRow(quint32 *row, int width)
{
    for (int x = 0; x < width; ++x)
        row[x] = convert(row[x]);
}

template <quint32 (*convert)(quint32)>
void convertRows(uchar *data, int width, int height, qsizetype stride, bool yInverted)
{
    auto row = [&](int y) { return reinterpret_cast<quint32 *>(data + y * stride); };
    if (!yInverted) {
        for (int y = 0; y < height; ++y)
            convertRow<convert>(row(y), width);
        return;
    }
    // Bottom row first: each pair of rows swaps as it converts.
    for (int top = 0, bottom = height - 1; top <= bottom; ++top, --bottom) {
        convertRow<convert>(row(top), width);
        if (top != bottom) {
            convertRow<convert>(row(bottom), width);
            std::swap_ranges(row(top), row(top) + width, row(bottom));
        }
    }
}

} // namespace

bool toRgb32(uchar *data, int width, int height, qsizetype stride, std::uint32_t format,
             bool yInverted)
{
    if (format == xrgb8888 || format == argb8888)
        convertRows<fromXrgb>(data, width, height, stride, yInverted);
    else if (format == xbgr8888 || format == abgr8888)
        convertRows<fromXbgr>(data, width, height, stride, yInverted);
    else
        return false;
    return true;
}

} // namespace screencopy
