// The row kernels' contract: the class encoding pass 1 writes and pass 2
// counts, how far past a row the kernels may read, and every kernel's
// signature, implemented once per instruction set.
#pragma once

#include "core/rules.h"
#include "processor/instructionsets.h"

#include <QRgb>
#include <QtAlgorithms>
#include <QtGlobal>

#include <algorithm>

namespace detection::simd {

// A pixel's class as pass 2 counts it: green adds 1 to the low nibble, bright
// green also 1 to the high nibble. Ten rows of a column never overflow a
// nibble, so one byte holds both column sums.
inline constexpr quint8 greenBit = 0x01;
inline constexpr quint8 brightBit = 0x10;
inline constexpr quint8 greenClass = greenBit;
inline constexpr quint8 brightClass = greenBit | brightBit;
inline constexpr quint8 greenNibble = 0x0F;
inline constexpr quint8 brightNibble = 0xF0;

// Zeroed bytes after each class row and column-sum row: vector loads at the
// last positions of a row reach up to this far past the picture's width.
inline constexpr int rowSlack = 96;

// Column pairs summed beyond the picture's width: the last 32-position step
// reads pairs up to 18 columns past it.
inline constexpr int pairReach = 19;

// A row's circle bitmap: bit b stands for pixel b - rowBitsBias, so marks
// that start left of the picture still have bits.
inline constexpr int rowBitsBias = 64;

inline quint8 classOf(int r, int g, int b)
{
    if (!isGreenDifference(r, g, b))
        return 0;
    return isBrightGreen(g) ? brightClass : greenClass;
}

// Sums of column pairs, so a window adds five of them. Inline, so each
// window kernel compiles it for its own instruction set.
inline void pairSums(const quint8 *sums, quint8 *greens, quint8 *brights, int width)
{
    for (int x = 0; x < width + pairReach; ++x) {
        greens[x] = quint8((sums[x] & greenNibble) + (sums[x + 1] & greenNibble));
        brights[x] = quint8((sums[x] >> 4) + (sums[x + 1] >> 4));
    }
}

// Paints the pixels whose bits are set, lowest bit first.
inline void paintBits(QRgb *pixels, quint64 bits, QRgb colour)
{
    for (; bits; bits &= bits - 1)
        pixels[qCountTrailingZeroBits(bits)] = colour;
}

// The row walk of every PaintRow kernel: hands each word of bits that falls
// inside the row to paintWord(pixels, bits, available, colour) and clears
// every bit for the next row.
template <typename PaintWord>
inline void paintRowWith(QRgb *line, int width, quint64 *bits, int words, QRgb colour,
                         PaintWord paintWord)
{
    for (int i = 0; i < words; ++i) {
        const quint64 word = bits[i];
        if (!word)
            continue;
        bits[i] = 0;
        const int first = i * 64 - rowBitsBias;
        if (first < 0 || first >= width)
            continue;
        const int available = std::min(64, width - first);
        paintWord(line + first, available == 64 ? word : word & ((quint64(1) << available) - 1),
                  available, colour);
    }
}

// The kernels' types; each set declares its kernels with them below.

// Pass 1 for one row: writes the difference pixels and their classes, and
// returns the OR of the classes, so pass 2 can skip rows without green or
// bright pixels.
using DifferenceRow
    = quint8(const QRgb *screen, const QRgb *background, QRgb *out, quint8 *classes, int width);

// DifferenceRow for a run without a difference picture: only the classes.
using ClassRow = quint8(const QRgb *screen, const QRgb *background, quint8 *classes, int width);

// Adds a row of classes to the packed column sums, less the row `leaving`
// the window unless it is null.
using AddRow = void(quint8 *sums, const quint8 *in, const quint8 *leaving, int width);

// Sets the bits of the row's positions whose start pixel is green and whose
// window, from the packed column sums, reaches both counts. It may set bits
// past the last position; the caller clears them.
using WindowRow = void(const quint8 *starts, const quint8 *sums, quint8 *greens, quint8 *brights,
                       int width, int greenAtLeast, int brightAtLeast, quint64 *rowBits);

// Paints the pixels of a row of `width` whose bits are set, and clears every
// bit for the next row.
using PaintRow = void(QRgb *line, int width, quint64 *bits, int words, QRgb colour);

// Streamed stores are weakly ordered: after a run of streamed rows, this
// orders them before every later store, for other threads to see.
using FenceStreams = void();

// The set is the process's one choice, which the PNG rows follow too.
using KernelSet = processor::InstructionSet;
using processor::machineHas;
using processor::nameOf;

struct Kernels
{
    KernelSet set;
    DifferenceRow *differenceRow;
    // For a difference too large to stay in the cache: the pixels go to
    // memory without their lines being read first, where `out` is aligned
    // to the vector width.
    DifferenceRow *streamedDifferenceRow;
    ClassRow *classRow;
    AddRow *addRow;
    WindowRow *windowRow;
    PaintRow *paintRow;
    // For a picture too large to stay in the cache: 16 pixels whose bits are
    // all set, one aligned cache line, go to memory without being read.
    PaintRow *streamedPaintRow;
    FenceStreams *fenceStreams;
};

namespace generic {
DifferenceRow differenceRow;
ClassRow classRow;
AddRow addRow;
WindowRow windowRow;
PaintRow paintRow;
FenceStreams fenceStreams;
} // namespace generic

#ifdef OSTREL_SIMD_X86
namespace sse2 {
DifferenceRow differenceRow;
DifferenceRow streamedDifferenceRow;
ClassRow classRow;
AddRow addRow;
WindowRow windowRow;
PaintRow paintRow;
PaintRow streamedPaintRow;
FenceStreams fenceStreams;
} // namespace sse2

// Only the widest loops gain from 32 bytes a step.
namespace avx2 {
DifferenceRow differenceRow;
DifferenceRow streamedDifferenceRow;
ClassRow classRow;
WindowRow windowRow;
PaintRow paintRow;
PaintRow streamedPaintRow;
} // namespace avx2
#endif

// The kernels of processor::chosenSet(), picked once.
const Kernels &kernels();

} // namespace detection::simd
