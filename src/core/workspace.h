// The memory a ScanWorkspace keeps between runs, in one named part per user,
// so a repeated run of the same size allocates nothing. Below the unit's
// face: nothing here includes it.
#pragma once

#include "core/bands.h"
#include "core/rules.h"
#include "memory/largepages.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QSize>

#include <atomic>
#include <vector>

namespace detection {

// A picture of more bytes than this, about half of a desktop processor's
// last-level cache, is evicted before anything reads it again, so pixels
// written whole are streamed to memory instead of each line being read in
// first; smaller ones stay in the cache for what comes next.
inline constexpr qsizetype streamedBytes = 16 << 20;

template <typename T> void resizeKeeping(std::vector<T> &buffer, size_t size)
{
    if (buffer.size() != size)
        buffer.assign(size, T());
}

// Pass 1's record, which pass 2 reads instead of the 32-bit difference
// pixels: one class byte per pixel (stride bytes a row) and the OR of each
// row's classes, valid while the difference picture keeps the cache key it
// had right after pass 1. The bytes are fresh zeroed pages, in large pages
// where there are some: pass 1 writes every class, and the slack after each
// row is never written, so nothing is filled.
struct PixelClasses
{
    memory::ZeroedBytes bytes;
    std::vector<quint8> rows;
    QSize size;
    qsizetype stride = 0;
    qint64 differenceKey = 0;
    bool recorded = false;

    void prepare(const QSize &pictureSize);
    bool validFor(const QImage &difference) const;
    // Records the classes of a difference picture pass 1 did not make; false
    // when a pixel already has blue 255, which only the literal rules handle.
    bool derive(const QImage &difference);
};

// Pass 1's input rows: rows of a smaller picture padded with outsidePixel,
// and a row that is all outsidePixel.
struct InputRows
{
    std::vector<QRgb> screen, background, outside;

    void prepare(int width);
};

// Pass 2's window counts, shared by all bands: all the candidates turned
// into columns, strip by 64-column strip, column by column, one word per 64
// rows (block), with whether a block of a strip holds any.
struct WindowCounts
{
    // Pass 1 makes this many rows between counts, so each goes on reading
    // its rows for a while; the rows a count reads stay in the kept ones.
    static constexpr int countedBand = 32;
    static constexpr int recentRows = 64;
    static_assert(recentRows >= countedBand + windowSize);
    memory::ZeroedBytes columns; // 64-bit words, one bit per position
    std::vector<quint8> blockHasCandidates;
    // When the difference overwrites an input, the classes of the first
    // rows of each band, which the band above needs, made before the bands.
    std::vector<quint8> handedClasses, handedFlags;

    quint64 *columnWords() { return reinterpret_cast<quint64 *>(columns.data()); }
    const quint64 *columnWords() const { return reinterpret_cast<const quint64 *>(columns.data()); }
};

// What one thread works with on a band: pass 1's input rows, the window
// counts' packed column sums for one row of positions, their green and
// bright pair sums, the candidate bits of the last 64 rows of positions
// (words per row), the last class rows of pass 1 and their ORs (row r in
// slot r % recentRows), and the markers' bits of one row: its square pixels
// and the row above's, and its circle pixels.
struct Lane
{
    InputRows inputs;
    std::vector<quint8> columnSums, greenSums, brightSums;
    std::vector<quint64> candidates;
    std::vector<quint8> recentClasses, recentFlags;
    std::vector<quint64> squareBits, circleBits;
};

// Class rows as the window counts read them: row r at base + (r & mask) *
// stride, its OR at flags[r & mask]; a mask of -1 is a whole record.
struct ClassRows
{
    const quint8 *base;
    qsizetype stride;
    int mask;
    const quint8 *flags;

    const quint8 *at(int r) const { return base + qsizetype(r & mask) * stride; }
    quint8 flagsOf(int r) const { return flags[r & mask]; }
};

// Pass 2's window counts one row of positions at a time, so that pass 1 can
// hand its class rows over while they are still in the cache; bands of 64
// rows of positions each go their own way, side by side.
class CandidateScan
{
public:
    // For a picture larger than scanMargin both ways and thresholds below
    // 100; sizes the shared columns.
    CandidateScan(WindowCounts &counts, QSize size, int greenThreshold, int brightThreshold);

    int positionRows() const { return rows; }
    bool any() const { return found.load(std::memory_order_relaxed); }

    // The counts of one band of rows of positions, starting at a multiple
    // of 64, in the lane's memory.
    class Band
    {
    public:
        Band(CandidateScan &scan, Lane &lane);
        // Sets the candidate bits of position row y from class rows y - 1 to
        // y + 9 (y to y + 9 for the band's first); the band's rows are handed
        // over in order.
        void positionRow(int y, const ClassRows &rows);

    private:
        bool countRow(int y, const ClassRows &rows, quint64 *rowBits);
        void turnBlock(int b);

        CandidateScan &scan;
        Lane &lane;
        int brightRows = 0; // rows with a bright pixel among the window's ten
        int sumsRow = -1; // the row of positions the column sums belong to
        bool started = false;
        bool blockHasCandidates = false; // among the current 64 rows
    };

private:
    WindowCounts &counts;
    int width, positions, rows, words;
    int greenAtLeast, brightAtLeast;
    std::atomic<bool> found{false};
};

// Pass 2's acceptance: the rows blocked by the finds of recent columns.
struct Suppression
{
    std::vector<quint64> blockedRows;
};

// Finds grouped by row: the x of every find at row y lie in
// xs[rowStart[y] .. rowStart[y + 1]).
struct FindRows
{
    std::vector<int> rowStart;
    std::vector<int> xs;
    std::vector<int> next;

    void build(const QList<QPoint> &finds, int height);
};

// Marking: the finds by row.
struct MarkerMemory
{
    FindRows findRows;
};

// What a ScanWorkspace holds: the parts above, and the difference picture
// reserve() made and touched for the next run to take.
struct WorkspaceMemory
{
    PixelClasses classes;
    WindowCounts counts;
    std::vector<Lane> lanes = std::vector<Lane>(1);
    Suppression suppression;
    MarkerMemory markers;
    QImage difference;

    void reserve(const QSize &size);
};

// Makes a lane for each of the plan's, or as many as memory allows: the
// plan gets fewer lanes then.
void makeLanes(BandPlan &plan, std::vector<Lane> &lanes);

} // namespace detection
