// The memory a ScanWorkspace keeps between runs, in one named part per user,
// so a repeated run of the same size allocates nothing.
#pragma once

#include "core/detection.h"
#include "memory/largepages.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QSize>

#include <vector>

namespace detection {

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
};

// Pass 2's window counts: packed column sums for one row of positions, their
// green and bright pair sums, and the candidate bits, words per row of
// positions.
struct WindowCounts
{
    std::vector<quint8> columnSums, greenSums, brightSums;
    std::vector<quint64> candidates;
};

// Pass 2's acceptance: one 64-column strip of candidates turned into columns,
// which 64-row blocks hold any, and the rows blocked by the finds of each of
// the last 20 columns.
struct Suppression
{
    std::vector<quint64> stripColumns;
    std::vector<quint8> blockHasCandidates;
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

// Marking: the finds by row and one row's circle pixels.
struct MarkerMemory
{
    FindRows findRows;
    std::vector<quint64> circleBits;
};

struct ScanWorkspace::Memory
{
    PixelClasses classes;
    InputRows inputs;
    WindowCounts counts;
    Suppression suppression;
    MarkerMemory markers;
};

// The two passes of detectFinds(), without a difference picture: pass 1
// records the classes of the capture's size alone, and pass 2 scans them and
// circles the finds on `screen`, for thresholds of 0 to 99.
void recordClasses(const QImage &screen, const QImage &background, ScanWorkspace::Memory &memory);
QList<QPoint> scanClasses(QImage &screen, int greenThreshold, int brightThreshold,
                          ScanWorkspace::Memory &memory);

// Whether pass 1 reads a picture of this format straight from its memory,
// each pixel as QImage::pixel gives it; others are converted a band ahead.
bool readInPlace(QImage::Format format);

} // namespace detection
