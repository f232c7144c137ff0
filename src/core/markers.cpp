// The markers: the circle stamp drawn once with the painter, and the
// painting of squares and circles for a run's finds.
#include "core/markers.h"

#include "core/simd/kernels.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace detection {

namespace {

constexpr QRgb circleColour = 0xFFFF0000;
// Fewer finds than this are painted in less time than threads take to start.
constexpr int threadedFinds = 256;

// The circle's pixels relative to the find, one 64-bit mask per row (bit i
// is column left + i), drawn once with the painter; on 32-bit captures every
// circle is copied from it, clipped to the capture, which is what the
// painter's own clipping gives.
struct CircleStamp
{
    std::vector<quint64> rows; // from row top down
    int left = 0, top = 0;
};

QPen markerPen()
{
    QPen pen;
    pen.setColor(QColor(255, 0, 0));
    pen.setWidth(markerWidth);
    return pen;
}

const CircleStamp &circleStamp()
{
    static const CircleStamp stamp = [] {
        const int origin = circleSize;
        QImage canvas(2 * circleSize, 2 * circleSize, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(0);
        QPainter painter(&canvas);
        painter.setPen(markerPen());
        painter.drawEllipse(origin - circleOffset, origin - circleOffset, circleSize, circleSize);
        painter.end();
        CircleStamp result;
        int left = canvas.width(), right = -1, top = canvas.height(), bottom = -1;
        for (int y = 0; y < canvas.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
            for (int x = 0; x < canvas.width(); ++x) {
                if (line[x] != 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        // A pen of width 5 around a 40-pixel box stays far inside 64 columns.
        Q_ASSERT(right - left < 64);
        result.left = left - origin;
        result.top = top - origin;
        for (int y = top; y <= bottom; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
            quint64 mask = 0;
            for (int x = left; x <= right; ++x)
                mask |= quint64(line[x] != 0) << (x - left);
            result.rows.push_back(mask);
        }
        return result;
    }();
    return stamp;
}

// Sets the bits of `mask` from bit xs[i] + offset on, for xs in ascending
// order; masks that meet in the same words are merged in registers first.
inline void orMasks(quint64 *bits, const int *xs, int count, int offset, quint64 mask)
{
    // Unsigned, so the divisions are shifts; offsets keep every bit positive.
    unsigned word = 0;
    quint64 low = 0, high = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned at = unsigned(xs[i] + offset);
        if (at / 64 != word) {
            bits[word] |= low;
            bits[word + 1] |= high;
            word = at / 64;
            low = high = 0;
        }
        const unsigned shift = at % 64;
        low |= mask << shift;
        high |= shift != 0 ? mask >> (64 - shift) : 0;
    }
    bits[word] |= low;
    bits[word + 1] |= high;
}

} // namespace

void Marker::squareNow(int x, int y)
{
    if (difference.format() != QImage::Format_RGB32) {
        QPainter painter(&difference);
        painter.fillRect(x, y, squareSize, squareSize, QColor::fromRgba(squareColour));
        return;
    }
    for (int row = 0; row < squareSize; ++row) {
        auto *line = reinterpret_cast<QRgb *>(difference.scanLine(y + row));
        std::fill(line + x, line + x + squareSize, squareColour);
    }
}

void Marker::paint(const QList<QPoint> &finds, bool withSquares, MarkerMemory &memory,
                   std::vector<Lane> &lanes)
{
    if (finds.isEmpty())
        return;
    // Finds lie inside the difference picture, which may be larger or
    // smaller than the capture; the circles are clipped to the capture.
    const int findHeight = area.height();
    FindRows &rows = memory.findRows;
    rows.build(finds, findHeight);
    const bool stamped = !screen.isNull() && stampable();
    if (!screen.isNull() && !stamped) {
        QPainter painter(&screen);
        painter.setPen(markerPen());
        for (const QPoint &find : finds)
            painter.drawEllipse(find.x() - circleOffset, find.y() - circleOffset, circleSize,
                                circleSize);
    }
    const int words = (std::max(screen.width(), area.width()) + 2 * 64) / 64 + 1;
    const int squareRows = withSquares ? findHeight : 0;
    const int circleRows = stamped ? screen.height() : 0;
    const int rowCount = std::max(squareRows, circleRows);
    simd::PaintRow *const paintSquares = difference.sizeInBytes() > streamedBytes
        ? simd::kernels().streamedPaintRow
        : simd::kernels().paintRow;
    // Each band paints every marker that meets its rows, and every marker
    // pixel is the same colour, so bands side by side paint what one would.
    BandPlan plan = planBands(QSize(std::max(screen.width(), area.width()), rowCount),
                              finds.size() >= threadedFinds || ForcedBandRows::active());
    makeLanes(plan, lanes);
    // Bands share the pictures; only this thread may detach them.
    differenceBits = squareRows > 0 ? difference.bits() : nullptr;
    screenBits = circleRows > 0 ? screen.bits() : nullptr;
    // The stamp is drawn with the painter, once, here rather than on a band.
    if (circleRows > 0)
        circleStamp();
    runBands(plan, [&](int band, int lane) {
        Lane &bits = lanes[size_t(lane)];
        resizeKeeping(bits.squareBits, 2 * size_t(words));
        resizeKeeping(bits.circleBits, size_t(words));
        const int first = band * plan.rows;
        const int end = std::min(rowCount, first + plan.rows);
        bool squaresAbove = false;
        for (int y = first; y < end; ++y) {
            if (y < squareRows)
                squareRow(y, y == first, rows, bits.squareBits.data(), words, paintSquares,
                          squaresAbove);
            if (y < circleRows)
                circleRow(y, rows, bits.circleBits.data(), words);
        }
        if (paintSquares == simd::kernels().streamedPaintRow)
            simd::kernels().fenceStreams();
    });
}

// Squares of finds side by side cover whole cache lines of the difference,
// which are written without being read. A row meets the squares of the 20
// rows of finds up to it, so unless a row of finds starts or ends there it
// has the row above's squares; bits + words keeps those, and `above` says
// whether there are any; a band's first row has no row above.
void Marker::squareRow(int y, bool first, const FindRows &rows, quint64 *bits, int words,
                       simd::PaintRow *paintRow, bool &above)
{
    quint64 *const kept = bits + words;
    const bool sameAsAbove = !first && rows.rowStart[y + 1] == rows.rowStart[y]
        && (y < squareSize || rows.rowStart[y - squareSize + 1] == rows.rowStart[y - squareSize]);
    if (sameAsAbove) {
        if (!above)
            return;
        std::copy(kept, kept + words, bits);
    } else {
        constexpr quint64 squareMask = (quint64(1) << squareSize) - 1;
        const int firstTop = std::max(0, y - squareSize + 1);
        above = rows.rowStart[y + 1] != rows.rowStart[firstTop];
        if (!above)
            return;
        for (int top = firstTop; top <= y; ++top) {
            const int count = rows.rowStart[top + 1] - rows.rowStart[top];
            if (count != 0)
                orMasks(bits, rows.xs.data() + rows.rowStart[top], count, simd::rowBitsBias,
                        squareMask);
        }
        std::copy(bits, bits + words, kept);
    }
    paintRow(reinterpret_cast<QRgb *>(differenceBits + y * difference.bytesPerLine()),
             difference.width(), bits, words, squareColour);
}

void Marker::circleRow(int y, const FindRows &rows, quint64 *bits, int words)
{
    const CircleStamp &stamp = circleStamp();
    const int stampRows = int(stamp.rows.size());
    // Finds at row f reach rows f + top to f + top + stampRows - 1.
    const int firstRow = std::max(0, y - stamp.top - stampRows + 1);
    const int lastRow = std::min(int(rows.rowStart.size()) - 2, y - stamp.top);
    // Most rows of a typical capture meet no circle.
    if (firstRow > lastRow || rows.rowStart[lastRow + 1] == rows.rowStart[firstRow])
        return;
    bool any = false;
    for (int f = firstRow; f <= lastRow; ++f) {
        const int count = rows.rowStart[f + 1] - rows.rowStart[f];
        if (count == 0)
            continue;
        orMasks(bits, rows.xs.data() + rows.rowStart[f], count, stamp.left + simd::rowBitsBias,
                stamp.rows[size_t(y - stamp.top - f)]);
        any = true;
    }
    if (any)
        simd::kernels().paintRow(reinterpret_cast<QRgb *>(screenBits + y * screen.bytesPerLine()),
                                 screen.width(), bits, words, circleColour);
}

// Formats where the painter's opaque red is this one word.
bool Marker::stampable() const
{
    return screen.format() == QImage::Format_RGB32 || screen.format() == QImage::Format_ARGB32
        || screen.format() == QImage::Format_ARGB32_Premultiplied;
}

} // namespace detection
