// The workspace's memory: pass 1's record and how it is sized, checked and
// derived from a picture.
#include "core/workspace.h"

#include "core/simd/kernels.h"

#include <algorithm>
#include <new>

namespace detection {

void WorkspaceMemory::reserve(const QSize &size)
{
    // The old picture goes first, so two are never held at once; the new one
    // is kept even when the rest runs short, as the run would make it anyway.
    // detect() keeps the candidate columns; the class record is made only
    // for the passes run apart, so none is held for a run that never needs it.
    difference = QImage();
    classes.prepare(QSize());
    if (!size.isEmpty()) {
        difference = memory::allocateImage(size, QImage::Format_RGB32);
        if (difference.size() == size)
            memory::prefault(difference.bits(), size_t(difference.sizeInBytes()));
        else
            difference = QImage();
    }
    if (size.width() <= scanMargin || size.height() <= scanMargin) {
        counts.columns = memory::ZeroedBytes();
        return;
    }
    const quint8 *before = counts.columns.data();
    CandidateScan(counts, size, 0, 0);
    if (counts.columns.data() != before)
        memory::prefault(counts.columns.data(), counts.columns.size());
}

void makeLanes(BandPlan &plan, std::vector<Lane> &lanes)
{
    try {
        if (lanes.size() < size_t(plan.lanes))
            lanes.resize(size_t(plan.lanes));
    } catch (const std::bad_alloc &) {
        plan.lanes = int(std::max<size_t>(lanes.size(), 1));
        if (lanes.empty())
            throw;
    }
    plan.lanes = std::min(plan.lanes, int(lanes.size()));
}

void PixelClasses::prepare(const QSize &pictureSize)
{
    if (pictureSize != size) {
        // The old record goes first, so two are never held at once, and a
        // failed allocation leaves a record of no size.
        bytes = memory::ZeroedBytes();
        size = QSize();
        recorded = false;
        const qsizetype newStride = pictureSize.width() + simd::rowSlack;
        bytes = memory::ZeroedBytes(size_t(newStride) * size_t(pictureSize.height()));
        rows.assign(pictureSize.height(), 0);
        stride = newStride;
        size = pictureSize;
    }
}

bool PixelClasses::validFor(const QImage &difference) const
{
    return recorded && size == difference.size() && differenceKey == difference.cacheKey();
}

bool PixelClasses::derive(const QImage &difference)
{
    prepare(difference.size());
    for (int y = 0; y < difference.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(difference.constScanLine(y));
        quint8 *row = bytes.data() + y * stride;
        quint8 any = 0;
        for (int x = 0; x < difference.width(); ++x) {
            const QRgb p = line[x];
            if (qBlue(p) == 255)
                return false;
            row[x] = simd::classOf(qRed(p), qGreen(p), qBlue(p));
            any |= row[x];
        }
        rows[y] = any;
    }
    differenceKey = difference.cacheKey();
    recorded = true;
    return true;
}

void FindRows::build(const QList<QPoint> &finds, int height)
{
    rowStart.assign(size_t(height) + 1, 0);
    for (const QPoint &find : finds)
        ++rowStart[find.y() + 1];
    for (int y = 0; y < height; ++y)
        rowStart[y + 1] += rowStart[y];
    xs.resize(size_t(finds.size()));
    next.assign(rowStart.begin(), rowStart.end() - 1);
    for (const QPoint &find : finds)
        xs[next[find.y()]++] = find.x();
}

} // namespace detection
