#include "png/filterchoice.h"

#include <cstddef>
#include <cstdlib>

namespace png {

namespace {

// Small differences either way cost little after the Huffman code; large
// ones cost a lot.
int cost(std::uint8_t byte)
{
    return std::abs(int(std::int8_t(byte)));
}

// Every sixteenth pixel is enough to tell a ramp from the rows Up suits, at
// a fraction of the cost.
constexpr int sampleStep = 16;

long long pixelCost(QRgb p, QRgb q, int channels)
{
    long long sum = cost(std::uint8_t(qRed(p) - qRed(q)))
        + cost(std::uint8_t(qGreen(p) - qGreen(q))) + cost(std::uint8_t(qBlue(p) - qBlue(q)));
    return channels == 4 ? sum + cost(std::uint8_t(qAlpha(p) - qAlpha(q))) : sum;
}

// Up against the row above, kept apart per channel count, so each loop is
// unrolled.
template <int channels>
void filterUp(const QRgb *row, const QRgb *above, int width, std::uint8_t *out)
{
    *out++ = 2; // Up
    for (int x = 0; x < width; ++x, out += channels) {
        const QRgb p = row[x], q = above[x];
        out[0] = std::uint8_t(qRed(p) - qRed(q));
        out[1] = std::uint8_t(qGreen(p) - qGreen(q));
        out[2] = std::uint8_t(qBlue(p) - qBlue(q));
        if constexpr (channels == 4)
            out[3] = std::uint8_t(qAlpha(p) - qAlpha(q));
    }
}

template <int channels> void filterSub(const QRgb *row, int width, std::uint8_t *out)
{
    *out++ = 1; // Sub
    QRgb left = 0;
    for (int x = 0; x < width; ++x, out += channels) {
        const QRgb p = row[x];
        out[0] = std::uint8_t(qRed(p) - qRed(left));
        out[1] = std::uint8_t(qGreen(p) - qGreen(left));
        out[2] = std::uint8_t(qBlue(p) - qBlue(left));
        if constexpr (channels == 4)
            out[3] = std::uint8_t(qAlpha(p) - qAlpha(left));
        left = p;
    }
}

} // namespace

void preferSub(const QRgb *row, int width, int channels, std::uint8_t *filtered)
{
    // Most rows of a screenshot repeat the row above, so the cost of Up,
    // which alone can settle it, is summed first.
    long long upCost = 0, sampled = 0;
    const std::size_t step = std::size_t(sampleStep) * std::size_t(channels);
    const std::uint8_t *up = filtered + 1;
    const std::uint8_t *const end = up + std::size_t(width) * std::size_t(channels);
    for (; up < end; up += step, sampled += channels) {
        upCost += cost(up[0]) + cost(up[1]) + cost(up[2]);
        if (channels == 4)
            upCost += cost(up[3]);
    }
    // Where Up leaves small steps, below four a byte, nothing beats it by
    // much, and a gradient down keeps one filter in every row, so its rows
    // repeat.
    if (upCost < 4 * sampled)
        return;
    long long subCost = 0;
    for (int x = 0; x < width; x += sampleStep) {
        // Sub takes the pixel left of the first as zero.
        subCost += pixelCost(row[x], x ? row[x - 1] : 0, channels);
    }
    if (2 * subCost >= upCost)
        return;
    if (channels == 4)
        filterSub<4>(row, width, filtered);
    else
        filterSub<3>(row, width, filtered);
}

void filterRow(const QRgb *row, const QRgb *above, int width, int channels, std::uint8_t *out)
{
    if (channels == 4)
        filterUp<4>(row, above, width, out);
    else
        filterUp<3>(row, above, width, out);
    preferSub(row, width, channels, out);
}

} // namespace png
