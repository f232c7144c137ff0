// Pass 2, the window scan: which positions pass the window's counts, the
// literal rules for pictures pass 1 did not make, and the scan itself.
#include "core/markers.h"
#include "core/passes.h"
#include "core/simd/kernels.h"
#include "core/suppression.h"

#include <algorithm>

namespace detection {

namespace {

// out[c] bit r becomes in[r] bit c.
void transpose64(quint64 *a)
{
    quint64 mask = 0x00000000FFFFFFFFull;
    for (int j = 32; j != 0; j >>= 1, mask ^= mask << j) {
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const quint64 t = ((a[k] >> j) ^ a[k | j]) & mask;
            a[k | j] ^= t;
            a[k] ^= t << j;
        }
    }
}

// The rules read literally, on memory where the picture is 32-bit: for
// difference pictures pass 1 did not make (blue 255 already present, other
// formats) and thresholds below zero, where a window that is not examined
// still counts as a find.
QList<QPoint> literalScan(QImage &difference, Marker &marker, int greenThreshold,
                          int brightThreshold)
{
    QList<QPoint> finds;
    const bool direct = difference.format() == QImage::Format_RGB32;
    auto read = [&](int x, int y) {
        return direct ? reinterpret_cast<const QRgb *>(difference.constScanLine(y))[x]
                      : difference.pixel(x, y);
    };
    for (int x = 0; x < difference.width() - scanMargin; ++x) {
        for (int y = 0; y < difference.height() - scanMargin; ++y) {
            int green = 0, bright = 0, marked = 0;
            const QRgb start = read(x, y);
            if (isGreenDifference(qRed(start), qGreen(start), qBlue(start))) {
                for (int c = 0; c < windowSize; ++c) {
                    for (int r = 0; r < windowSize; ++r) {
                        const QRgb p = read(x + c, y + r);
                        if (isGreenDifference(qRed(p), qGreen(p), qBlue(p))) {
                            ++green;
                            if (isBrightGreen(qGreen(p)))
                                ++bright;
                        }
                        if (qBlue(p) == 255)
                            ++marked;
                    }
                }
            }
            if (green > greenThreshold && bright > brightThreshold && marked == 0) {
                marker.squareNow(x, y);
                finds.append(QPoint(x, y));
            }
        }
    }
    return finds;
}

// Sets the candidate bit of every position whose start pixel is green and
// whose window holds more than the thresholds' green and bright pixels;
// false when there is none.
bool findCandidates(const PixelClasses &classes, WindowCounts &counts, Lane &lane, int width,
                    int height, int greenThreshold, int brightThreshold)
{
    CandidateScan scan(counts, QSize(width, height), greenThreshold, brightThreshold);
    CandidateScan::Band band(scan, lane);
    const ClassRows rows{classes.bytes.data(), classes.stride, -1, classes.rows.data()};
    for (int y = 0; y < scan.positionRows(); ++y)
        band.positionRow(y, rows);
    return scan.any();
}

} // namespace

CandidateScan::CandidateScan(WindowCounts &counts, QSize size, int greenThreshold,
                             int brightThreshold)
    : counts(counts),
      width(size.width()),
      positions(size.width() - scanMargin),
      rows(size.height() - scanMargin),
      words((positions + 63) / 64),
      // Counts are at most 100; "more than t" is "at least t + 1".
      greenAtLeast(std::clamp(greenThreshold + 1, 0, 101)),
      brightAtLeast(std::clamp(brightThreshold + 1, 0, 101))
{
    const int blocks = (rows + 63) / 64;
    const size_t columnBytes = size_t(64) * blocks * words * sizeof(quint64);
    if (counts.columns.size() != columnBytes) {
        // The old columns go first, so two are never held at once.
        counts.columns = memory::ZeroedBytes();
        counts.columns = memory::ZeroedBytes(columnBytes);
    }
    resizeKeeping(counts.blockHasCandidates, size_t(blocks) * words);
}

CandidateScan::Band::Band(CandidateScan &scan, Lane &lane) : scan(scan), lane(lane)
{
    const qsizetype sumsSize = scan.width + simd::rowSlack;
    resizeKeeping(lane.candidates, size_t(64) * scan.words);
    resizeKeeping(lane.columnSums, size_t(sumsSize));
    resizeKeeping(lane.greenSums, size_t(sumsSize));
    resizeKeeping(lane.brightSums, size_t(sumsSize));
}

void CandidateScan::Band::positionRow(int y, const ClassRows &classRows)
{
    const int words = scan.words;
    quint64 *rowBits = lane.candidates.data() + size_t(y % 64) * words;
    std::fill(rowBits, rowBits + words, 0);
    blockHasCandidates |= countRow(y, classRows, rowBits);
    if (y % 64 == 63 || y == scan.rows - 1) {
        turnBlock(y / 64);
        blockHasCandidates = false;
    }
}

bool CandidateScan::Band::countRow(int y, const ClassRows &classRows, quint64 *rowBits)
{
    const int width = scan.width, positions = scan.positions, words = scan.words;
    const int greenAtLeast = scan.greenAtLeast, brightAtLeast = scan.brightAtLeast;
    if (!started) {
        for (int r = y; r < y + windowSize - 1; ++r)
            brightRows += (classRows.flagsOf(r) & simd::brightBit) != 0;
    }
    brightRows += (classRows.flagsOf(y + windowSize - 1) & simd::brightBit) != 0;
    if (started)
        brightRows -= (classRows.flagsOf(y - 1) & simd::brightBit) != 0;
    started = true;
    // A position needs a green start pixel, and a bright pixel in its window
    // unless the bright threshold is below zero.
    if (!(classRows.flagsOf(y) & simd::greenBit) || (brightAtLeast > 0 && brightRows == 0))
        return false;

    const simd::Kernels &kernels = simd::kernels();
    quint8 *sums = lane.columnSums.data();
    const bool sliding = sumsRow >= 0 && sumsRow == y - 1;
    if (!sliding)
        std::fill(lane.columnSums.begin(), lane.columnSums.end(), 0);
    const quint8 *leaving = sliding ? classRows.at(y - 1) : nullptr;
    for (int r = sliding ? windowSize - 1 : 0; r < windowSize; ++r)
        kernels.addRow(sums, classRows.at(y + r), leaving, width);
    sumsRow = y;
    kernels.windowRow(classRows.at(y), sums, lane.greenSums.data(), lane.brightSums.data(), width,
                      greenAtLeast, brightAtLeast, rowBits);
    // Positions past the last one read beyond the scan's reach.
    if (positions % 64 != 0)
        rowBits[words - 1] &= (quint64(1) << (positions % 64)) - 1;
    quint64 any = 0;
    for (int w = 0; w < words; ++w)
        any |= rowBits[w];
    if (any != 0 && !scan.any())
        scan.found.store(true, std::memory_order_relaxed);
    return any != 0;
}

// While the block's 64 rows of candidates are in the cache, each strip of 64
// columns is turned so that a column's rows are one word.
void CandidateScan::Band::turnBlock(int b)
{
    const int rows = scan.rows, words = scan.words;
    WindowCounts &counts = scan.counts;
    const int blocks = (rows + 63) / 64;
    const int blockRows = std::min(64, rows - b * 64);
    quint8 *const has = counts.blockHasCandidates.data();
    quint64 block[64];
    for (int strip = 0; strip < words; ++strip) {
        quint64 any = 0, all = ~quint64(0);
        if (blockHasCandidates) {
            for (int r = 0; r < 64; ++r) {
                block[r] = r < blockRows ? lane.candidates[size_t(r) * words + strip] : 0;
                any |= block[r];
                all &= block[r];
            }
        }
        has[size_t(strip) * blocks + b] = any != 0;
        if (!any)
            continue;
        // Inside a green area every position is a candidate, and a block of
        // set bits is its own transpose.
        if (all != ~quint64(0))
            transpose64(block);
        quint64 *const columns = counts.columnWords() + size_t(strip) * 64 * blocks;
        for (int c = 0; c < 64; ++c)
            columns[size_t(c) * blocks + b] = block[c];
    }
}

QList<QPoint> scanPass(QImage &difference, QImage &screen, int greenThreshold, int brightThreshold,
                       WorkspaceMemory &memory)
{
    const int width = difference.width();
    const int height = difference.height();
    if (width <= scanMargin || height <= scanMargin)
        return {};
    PixelClasses &classes = memory.classes;
    Marker marker(difference, screen, difference.size());
    QList<QPoint> finds;
    const int windowPixels = windowSize * windowSize;
    const bool recorded = classes.validFor(difference);
    classes.recorded = false;
    bool literal = true;
    if (greenThreshold < 0 && brightThreshold < 0) {
        finds = literalScan(difference, marker, greenThreshold, brightThreshold);
    } else if (greenThreshold >= windowPixels || brightThreshold >= windowPixels) {
        return finds;
    } else if (!recorded
               && (difference.format() != QImage::Format_RGB32 || !classes.derive(difference))) {
        finds = literalScan(difference, marker, greenThreshold, brightThreshold);
    } else {
        literal = false;
        if (findCandidates(classes, memory.counts, memory.lanes.front(), width, height,
                           greenThreshold, brightThreshold))
            finds = acceptCandidates(memory.counts, memory.suppression, width, height);
        // Painting the squares changes the picture; derive set the flag
        // again.
        classes.recorded = false;
    }
    marker.paint(finds, !literal, memory.markers, memory.lanes);
    return finds;
}

QList<QPoint> detectCounting(QImage &screen, const QImage &background, QImage *difference,
                             int greenThreshold, int brightThreshold, WorkspaceMemory &memory)
{
    const QSize size = screen.size();
    CandidateScan scan(memory.counts, size, greenThreshold, brightThreshold);
    countWhileDifferencing(screen, background, difference, scan, memory);
    QList<QPoint> finds;
    if (scan.any())
        finds = acceptCandidates(memory.counts, memory.suppression, size.width(), size.height());
    QImage noDifference;
    Marker(difference ? *difference : noDifference, screen, size)
        .paint(finds, difference != nullptr, memory.markers, memory.lanes);
    return finds;
}

} // namespace detection
