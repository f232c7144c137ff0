// The row kernels in plain C++, built on every platform: the reference the
// vector kernels must match, and the whole of detection where they are absent.
#include "core/simd/kernels.h"

#include <algorithm>
#include <cstdlib>

namespace detection::simd::generic {

namespace {

inline QRgb differenceOf(QRgb screen, QRgb background, quint8 &pixelClass)
{
    const int dr = std::abs(qRed(background) - qRed(screen));
    const int dg = std::abs(qGreen(background) - qGreen(screen));
    const int db = std::abs(qBlue(background) - qBlue(screen));
    // A blue difference over 250 turns the pixel black whatever its red and green, and it counts
    // as no class. The vector kernels must keep this same limit.
    if (db > 250) {
        pixelClass = 0;
        return 0xFF000000;
    }
    pixelClass = classOf(dr, dg, db);
    return qRgb(dr, dg, db);
}

} // namespace

quint8 differenceRow(const QRgb *screen, const QRgb *background, QRgb *out, quint8 *classes,
                     int width)
{
    quint8 any = 0;
    for (int x = 0; x < width; ++x) {
        out[x] = differenceOf(screen[x], background[x], classes[x]);
        any |= classes[x];
    }
    return any;
}

quint8 classRow(const QRgb *screen, const QRgb *background, quint8 *classes, int width)
{
    quint8 any = 0;
    for (int x = 0; x < width; ++x) {
        // Only the class is wanted; the returned pixel is dropped.
        differenceOf(screen[x], background[x], classes[x]);
        any |= classes[x];
    }
    return any;
}

void addRow(quint8 *sums, const quint8 *in, const quint8 *leaving, int width)
{
    // Both nibbles are updated in one addition without carrying into each other: a column of ten
    // bright rows is 0xAA, and adding 0x11 while 0x11 leaves gives 0xAA again. `leaving` must be a
    // row added earlier, or the nibbles would borrow.
    for (int x = 0; x < width; ++x)
        sums[x] = quint8(sums[x] + in[x] - (leaving ? leaving[x] : 0));
}

void windowRow(const quint8 *starts, const quint8 *sums, quint8 *greens, quint8 *brights, int width,
               int greenAtLeast, int brightAtLeast, quint64 *rowBits)
{
    pairSums(sums, greens, brights, width);
    const int positions = width - scanMargin;
    for (int x = 0; x < positions; ++x) {
        if (!(starts[x] & greenBit))
            continue;
        int green = 0, bright = 0;
        // Each entry already holds columns x + k and x + k + 1, so steps of two cover the ten
        // columns once.
        for (int k = 0; k < windowSize; k += 2) {
            green += greens[x + k];
            bright += brights[x + k];
        }
        // Position 70 sets bit 6 of word 1. Bits are ORed in, so those already set in `rowBits`
        // stay.
        if (green >= greenAtLeast && bright >= brightAtLeast)
            rowBits[x / 64] |= quint64(1) << (x % 64);
    }
}

void paintRow(QRgb *line, int width, quint64 *bits, int words, QRgb colour)
{
    // The count of available pixels can be ignored: paintRowWith masks a short word, so a word of
    // all ones has its 64 pixels inside the row.
    paintRowWith(line, width, bits, words, colour, [](QRgb *pixels, quint64 word, int, QRgb c) {
        // Squares of neighbouring finds cover whole words.
        if (word == ~quint64(0))
            std::fill(pixels, pixels + 64, c);
        else
            paintBits(pixels, word, c);
    });
}

// Nothing to order, as the kernels here use ordinary stores; it lets callers fence without asking
// which set runs.
void fenceStreams()
{ }

} // namespace detection::simd::generic
