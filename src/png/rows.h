// The reader's row work: undoing PNG's row filters and expanding 8-bit RGB
// and RGBA rows into 32-bit pixels. The plain loops live in rows.cpp,
// their SSE2 forms for x86-64 in rows_sse2.cpp, picked once per process
// from the set processor::chosenSet() names.
#pragma once

#include "processor/instructionsets.h"

#include <QRgb>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace png {

// Unfilters `height` rows in place, row y's `1 + width * channels` bytes
// (its filter type first) from filtered + y * that on, and expands each into
// `width` pixels at out + y * width * 4 (RGB32 or ARGB32 as Qt reads them).
// Row y's pixels may only overwrite filtered rows above row y. False at a
// row with an unknown filter type.
bool unfilterRows(std::uint8_t *filtered, std::uint8_t *out, std::size_t width, std::size_t height,
                  int channels);

// unfilterRows in two steps: rows [first, last) unfiltered in place, row
// first - 1 already unfiltered; false at an unknown filter type. Then rows
// [first, last) expanded into `out`, under the same rule of overlap, the
// rows above first already expanded.
bool unfilterRowsInPlace(std::uint8_t *filtered, std::size_t width, std::size_t first,
                         std::size_t last, int channels);
void expandRows(const std::uint8_t *unfiltered, std::uint8_t *out, std::size_t width,
                std::size_t first, std::size_t last, int channels);

// One row's filter undone in place with the plain loops, for `bpp` bytes a
// pixel; `above` is null for the first row. False at an unknown filter type.
bool unfilterPlainRow(std::uint8_t *row, const std::uint8_t *above, std::size_t bytes, int filter,
                      int bpp);

// Up to `count` rows in [from, height), spread out and increasing, that
// were filtered without the row above (None, Sub): each starts a chain of
// rows that unfilterRowsInPlace() unfilters on its own, before or after the
// rows above it.
std::vector<std::size_t> chainStarts(const std::uint8_t *filtered, std::size_t width, int channels,
                                     std::size_t from, std::size_t height, std::size_t count);

namespace rows {

// The filters Up, Sub, Average and Paeth undone in place, and the expansion
// of a row: each returns how many bytes (or pixels) from the start it did,
// and the plain loop does the rest.
using AddAbove = std::size_t(std::uint8_t *row, const std::uint8_t *above, std::size_t bytes);
using AddLeft = std::size_t(std::uint8_t *row, std::size_t bytes, int channels);
using AddAverage
    = std::size_t(std::uint8_t *row, const std::uint8_t *above, std::size_t bytes, int channels);
using AddPaeth = AddAverage;
using Expand = std::size_t(const std::uint8_t *row, QRgb *out, std::size_t width, int channels);

struct Kernels
{
    // The set the rows run, at most the chosen one: there are no AVX2 rows,
    // so AVX2 runs the SSE2 ones.
    processor::InstructionSet set;
    AddAbove *addAbove;
    AddLeft *addLeft;
    AddAverage *addAverage;
    AddPaeth *addPaeth;
    Expand *expand;
};

// Leave every byte to the plain loops; built everywhere.
namespace plain {
AddAbove addAbove;
AddLeft addLeft;
AddAverage addAverage;
AddPaeth addPaeth;
Expand expand;
} // namespace plain

#ifdef OSTREL_PNG_SSE2
namespace sse2 {
AddAbove addAbove;
AddLeft addLeft;
AddAverage addAverage;
AddPaeth addPaeth;
Expand expand;
} // namespace sse2
#endif

// The rows for processor::chosenSet(), picked once.
const Kernels &kernels();

} // namespace rows

} // namespace png
