#pragma once

#include <QRgb>

#include <cstdint>

// The writer filters every row with Up: the cheapest filter, and the best one
// for screenshots, whose rows mostly repeat the row above. A row that changes
// along itself instead, as a ramp across or the first row of a gradient
// does, is much smaller filtered with Sub.
namespace png {

// Rewrites `filtered`, the `width` pixels of `row` filtered with Up (filter
// type first, then `channels` bytes a pixel: RGB, or RGBA when 4), filtered
// with Sub instead where its bytes, taken as signed, then sum to less than
// half. Rows that Up leaves in small steps stay as they are.
void preferSub(const QRgb *row, int width, int channels, std::uint8_t *filtered);

// The `width` pixels of `row` filtered into `out` as the writer filters
// them: with Up against `above`, or with Sub where preferSub() says so.
void filterRow(const QRgb *row, const QRgb *above, int width, int channels, std::uint8_t *out);

} // namespace png
