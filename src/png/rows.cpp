/*
 * Restores PNG-filtered rows to plain bytes and expands them into 32-bit QRgb pixels. Each row is
 * a filter type byte followed by its pixel bytes, and most filters add bytes of the row above, so
 * rows are restored from the top down. Kernels picked once for the processor do the bulk of a row
 * and return where they stopped, and the scalar loops here finish it. unfilterRows does both steps
 * row by row, while unfilterRowsInPlace and expandRows keep them apart so that different threads
 * can share the work from the rows chainStarts picks.
 */
#include "png/rows.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace png {

namespace {

enum Filter { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

bool unfilterRow(const rows::Kernels &k, std::uint8_t *row, const std::uint8_t *above,
                 std::size_t bytes, int filter, int channels)
{
    const std::size_t bpp = std::size_t(channels);
    switch (filter) {
    case None:
        break;
    case Sub:
        // The first pixel has no left neighbour and stands as filtered; starting below bpp would
        // read before the row.
        for (std::size_t i = std::max(bpp, k.addLeft(row, bytes, channels)); i < bytes; ++i)
            row[i] = std::uint8_t(row[i] + row[i - bpp]);
        break;
    case Up:
        for (std::size_t i = k.addAbove(row, above, bytes); i < bytes; ++i)
            row[i] = std::uint8_t(row[i] + above[i]);
        break;
    case Average:
        for (std::size_t i = k.addAverage(row, above, bytes, channels); i < bytes; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            // The sum is an int, so 255 and 255 average to 255 instead of wrapping first.
            row[i] = std::uint8_t(row[i] + ((a + above[i]) >> 1));
        }
        break;
    case Paeth:
        for (std::size_t i = k.addPaeth(row, above, bytes, channels); i < bytes; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = above[i];
            const int c = i >= bpp ? above[i - bpp] : 0;
            // Distances of a + b - c from a, b and c, with that sum cancelled out: for a = 50, b =
            // 60, c = 55 they are 5, 5 and 0, so c predicts. Ties must go to a, then b, as PNG
            // encoders assume.
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            row[i] = std::uint8_t(row[i] + predictor);
        }
        break;
    default:
        return false;
    }
    return true;
}

void expandRow(const rows::Kernels &k, const std::uint8_t *row, QRgb *out, std::size_t width,
               int channels)
{
    // The kernel counts pixels, not bytes: 8 done at 3 channels leaves p at byte 24.
    const std::size_t done = k.expand(row, out, width, channels);
    const std::uint8_t *p = row + done * std::size_t(channels);
    if (channels == 3) {
        for (std::size_t x = done; x < width; ++x, p += 3)
            out[x] = qRgb(p[0], p[1], p[2]);
    } else {
        for (std::size_t x = done; x < width; ++x, p += 4)
            out[x] = qRgba(p[0], p[1], p[2], p[3]);
    }
}

rows::Kernels kernelsFor(processor::InstructionSet set)
{
    using processor::InstructionSet;
#ifdef OSTREL_PNG_SSE2
    if (set >= InstructionSet::Sse2)
        return {InstructionSet::Sse2,   rows::sse2::addAbove, rows::sse2::addLeft,
                rows::sse2::addAverage, rows::sse2::addPaeth, rows::sse2::expand};
#else
    Q_UNUSED(set);
#endif
    return {InstructionSet::Generic, rows::plain::addAbove, rows::plain::addLeft,
            rows::plain::addAverage, rows::plain::addPaeth, rows::plain::expand};
}

} // namespace

const rows::Kernels &rows::kernels()
{
    // Initialised once even when several unfiltering threads arrive together.
    static const Kernels chosenKernels = kernelsFor(processor::chosenSet());
    return chosenKernels;
}

bool unfilterRows(std::uint8_t *filtered, std::uint8_t *out, std::size_t width, std::size_t height,
                  int channels)
{
    const std::size_t rowIn = 1 + width * std::size_t(channels);
    const std::vector<std::uint8_t> zeros(rowIn, 0); // the row above the first
    const std::uint8_t *above = zeros.data();
    const rows::Kernels &k = rows::kernels();
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t *row = filtered + y * rowIn;
        if (!unfilterRow(k, row + 1, above, rowIn - 1, row[0], channels))
            return false;
        above = row + 1;
        // The next row still reads this one through `above`, so when `out` shares the buffer, the
        // pixels must end before filtered row y.
        expandRow(k, row + 1, reinterpret_cast<QRgb *>(out + y * width * 4), width, channels);
    }
    return true;
}

bool unfilterRowsInPlace(std::uint8_t *filtered, std::size_t width, std::size_t first,
                         std::size_t last, int channels)
{
    const std::size_t rowIn = 1 + width * std::size_t(channels);
    const std::vector<std::uint8_t> zeros(first == 0 ? rowIn : 0, 0);
    // Row first - 1 must already be unfiltered, unless row first is None or Sub, which never read
    // `above`; another thread may then still be changing it.
    const std::uint8_t *above = first == 0 ? zeros.data() : filtered + (first - 1) * rowIn + 1;
    const rows::Kernels &k = rows::kernels();
    for (std::size_t y = first; y < last; ++y) {
        std::uint8_t *row = filtered + y * rowIn;
        if (!unfilterRow(k, row + 1, above, rowIn - 1, row[0], channels))
            return false;
        above = row + 1;
    }
    return true;
}

bool unfilterPlainRow(std::uint8_t *row, const std::uint8_t *above, std::size_t bytes, int filter,
                      int bpp)
{
    static const rows::Kernels plain = kernelsFor(processor::InstructionSet::Generic);
    if (above)
        return unfilterRow(plain, row, above, bytes, filter, bpp);
    // A null `above` means the first row, whose missing neighbours count as zero.
    const std::vector<std::uint8_t> zeros(bytes, 0);
    return unfilterRow(plain, row, zeros.data(), bytes, filter, bpp);
}

std::vector<std::size_t> chainStarts(const std::uint8_t *filtered, std::size_t width, int channels,
                                     std::size_t from, std::size_t height, std::size_t count)
{
    const std::size_t rowIn = 1 + width * std::size_t(channels);
    std::vector<std::size_t> starts;
    // From 100 to 500 with a count of 3, the searches begin at rows 200, 300 and 400. If the first
    // finds row 320, the second goes on from 321, so starts strictly increase and may be fewer
    // than count.
    for (std::size_t g = 1, y = from; g <= count && y < height; ++g) {
        // The first such row from the g-th of count + 1 even steps on.
        y = std::max(y, from + (height - from) * g / (count + 1));
        while (y < height && filtered[y * rowIn] > 1)
            ++y;
        if (y < height)
            starts.push_back(y++);
    }
    return starts;
}

void expandRows(const std::uint8_t *unfiltered, std::uint8_t *out, std::size_t width,
                std::size_t first, std::size_t last, int channels)
{
    const std::size_t rowIn = 1 + width * std::size_t(channels);
    const rows::Kernels &k = rows::kernels();
    // Ascending order matters when `out` shares the buffer: pixels may cover only filtered rows
    // already expanded.
    for (std::size_t y = first; y < last; ++y)
        expandRow(k, unfiltered + y * rowIn + 1, reinterpret_cast<QRgb *>(out + y * width * 4),
                  width, channels);
}

} // namespace png
