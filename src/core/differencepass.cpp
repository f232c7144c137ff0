// Pass 1, the difference pass: input rows read as QImage::pixel reads them,
// handed row by row to the chosen kernel, which also records the classes.
#include "core/passes.h"
#include "core/simd/kernels.h"
#include "memory/pictures.h"

#include <algorithm>
#include <new>
#include <optional>

namespace detection {

namespace {

// Rows of a picture in another format are converted this many at a time.
constexpr int convertBand = 32;

// Hands out rows of a picture as QImage::pixel reads them, width pixels
// long, with outsidePixel beyond the picture's bounds.
class RowReader
{
public:
    RowReader(const QImage &image, int width, std::vector<QRgb> &scratch,
              const std::vector<QRgb> &outside)
        : image(image), width(width), scratch(scratch), outside(outside)
    {
        raw = readInPlace(image.format());
        // QImage::pixel keeps premultiplied formats premultiplied.
        if (!raw && image.pixelFormat().premultiplied() == QPixelFormat::Premultiplied)
            target = QImage::Format_ARGB32_Premultiplied;
    }

    const QRgb *row(int y)
    {
        if (y >= image.height())
            return outside.data();
        const QRgb *line;
        if (raw) {
            line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        } else {
            if (band.isNull() || y < bandTop || y >= bandTop + band.height()) {
                bandTop = y;
                const int rows = std::min(convertBand, image.height() - y);
                QImage view(image.constScanLine(y), image.width(), rows, image.bytesPerLine(),
                            image.format());
                if (image.colorCount() > 0)
                    view.setColorTable(image.colorTable());
                band = memory::convertImage(view, target);
                if (band.isNull())
                    throw std::bad_alloc();
            }
            line = reinterpret_cast<const QRgb *>(band.constScanLine(y - bandTop));
        }
        if (image.width() >= width)
            return line;
        std::copy(line, line + image.width(), scratch.begin());
        std::fill(scratch.begin() + image.width(), scratch.begin() + width, outsidePixel);
        return scratch.data();
    }

private:
    const QImage &image;
    const int width;
    std::vector<QRgb> &scratch;
    const std::vector<QRgb> &outside;
    bool raw = true;
    QImage::Format target = QImage::Format_ARGB32;
    QImage band;
    int bandTop = 0;
};

} // namespace

void InputRows::prepare(int width)
{
    resizeKeeping(outside, size_t(width));
    if (outside.front() != outsidePixel)
        std::fill(outside.begin(), outside.end(), outsidePixel);
    resizeKeeping(screen, size_t(width));
    resizeKeeping(background, size_t(width));
}

bool readInPlace(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    // QImage::pixel hands these words out unchanged; the channel maths
    // ignores alpha.
    case QImage::Format_ARGB32_Premultiplied:
        return true;
    default:
        return false;
    }
}

namespace {

// Where pass 1 writes the classes and their ORs: with a scan the last few
// rows in the lane's own memory, else the whole picture's record.
struct ClassTarget
{
    quint8 *bytes;
    quint8 *flags;
    ClassRows rows;
};

ClassTarget classTargetFor(bool scanning, QSize size, Lane &lane, PixelClasses &classes)
{
    if (scanning) {
        const qsizetype stride = size.width() + simd::rowSlack;
        // The slack after each row stays zero; kernels write width bytes.
        resizeKeeping(lane.recentClasses, size_t(stride) * WindowCounts::recentRows);
        resizeKeeping(lane.recentFlags, size_t(WindowCounts::recentRows));
        quint8 *bytes = lane.recentClasses.data();
        quint8 *flags = lane.recentFlags.data();
        return {bytes, flags, {bytes, stride, WindowCounts::recentRows - 1, flags}};
    }
    classes.prepare(size);
    quint8 *bytes = classes.bytes.data();
    quint8 *flags = classes.rows.data();
    return {bytes, flags, {bytes, classes.stride, -1, flags}};
}

// Pass 1 over rows first to end - 1 of a picture of `size`: the classes,
// and the difference pixels too when there is a difference picture
// (prepared at that size). Without a scan the classes are recorded whole;
// with one, the last few rows are kept, each row of positions from first on
// is counted as soon as its ten rows are there, and the classes of the rows
// up to classEnd - 1 that the band's last positions need are made too.
void passRows(const QImage &screen, const QImage &background, QImage *difference, QSize size,
              int first, int end, int classEnd, CandidateScan *scan, Lane &lane,
              PixelClasses &classes, const ClassRows *handed = nullptr)
{
    InputRows &inputs = lane.inputs;
    const int width = size.width();
    const ClassTarget target = classTargetFor(scan != nullptr, size, lane, classes);
    const ClassRows &classRows = target.rows;
    quint8 *const classBytes = target.bytes;
    quint8 *const flags = target.flags;
    inputs.prepare(width);
    RowReader screenRows(screen, width, inputs.screen, inputs.outside);
    RowReader backgroundRows(background, width, inputs.background, inputs.outside);

    const simd::Kernels &kernels = simd::kernels();
    simd::DifferenceRow *differenceRow = kernels.differenceRow;
    uchar *bits = nullptr;
    qsizetype stride = 0;
    if (difference) {
        if (difference->sizeInBytes() > streamedBytes)
            differenceRow = kernels.streamedDifferenceRow;
        // The caller detached the picture; bits() would count a detach.
        bits = const_cast<uchar *>(difference->constBits());
        stride = difference->bytesPerLine();
    }
    std::optional<CandidateScan::Band> band;
    if (scan)
        band.emplace(*scan, lane);
    const int positionEnd = scan ? std::min(end, scan->positionRows()) : 0;
    int counted = first; // rows of positions counted so far
    const int last = std::max(end, classEnd);
    for (int y = first; y < last; ++y) {
        quint8 *const rowClasses = classBytes + qsizetype(y & classRows.mask) * classRows.stride;
        if (handed && y >= end) {
            std::copy(handed->at(y - end), handed->at(y - end) + width, rowClasses);
            flags[y & classRows.mask] = handed->flagsOf(y - end);
        } else {
            const quint8 any = difference && y < end
                ? differenceRow(screenRows.row(y), backgroundRows.row(y),
                                reinterpret_cast<QRgb *>(bits + y * stride), rowClasses, width)
                : kernels.classRow(screenRows.row(y), backgroundRows.row(y), rowClasses, width);
            flags[y & classRows.mask] = any;
        }
        if (band && ((y + 1) % WindowCounts::countedBand == 0 || y == last - 1)) {
            const int ready = std::min(y - (windowSize - 1), positionEnd - 1);
            for (; counted <= ready; ++counted)
                band->positionRow(counted, classRows);
        }
    }
    if (differenceRow == kernels.streamedDifferenceRow)
        kernels.fenceStreams();
}

// The classes of rows first to end - 1, row by row `stride` bytes apart,
// and their ORs.
void classesOf(const QImage &screen, const QImage &background, QSize size, int first, int end,
               InputRows &inputs, quint8 *classes, qsizetype stride, quint8 *flags)
{
    const int width = size.width();
    inputs.prepare(width);
    RowReader screenRows(screen, width, inputs.screen, inputs.outside);
    RowReader backgroundRows(background, width, inputs.background, inputs.outside);
    for (int y = first; y < end; ++y)
        flags[y - first] = simd::kernels().classRow(screenRows.row(y), backgroundRows.row(y),
                                                    classes + (y - first) * stride, width);
}

bool overlaps(const QImage &a, const QImage &b)
{
    const auto aStart = quintptr(a.constBits()), bStart = quintptr(b.constBits());
    return aStart && bStart && aStart < bStart + quintptr(b.sizeInBytes())
        && bStart < aStart + quintptr(a.sizeInBytes());
}

} // namespace

void differencePass(const QImage &screen, const QImage &background, QImage &difference,
                    WorkspaceMemory &memory)
{
    PixelClasses &classes = memory.classes;
    classes.recorded = false;
    if (difference.width() == 0 || difference.height() == 0)
        return;
    difference.bits();
    passRows(screen, background, &difference, difference.size(), 0, difference.height(), 0, nullptr,
             memory.lanes.front(), classes);
    classes.differenceKey = difference.cacheKey();
    classes.recorded = true;
}

void countWhileDifferencing(const QImage &screen, const QImage &background, QImage *difference,
                            CandidateScan &scan, WorkspaceMemory &memory)
{
    memory.classes.recorded = false;
    const QSize size = screen.size();
    const int height = size.height();
    // Bands read their pictures in place, each its own rows; a band's last
    // positions need the classes of the next band's first nine rows, which
    // it makes itself, unless the difference overwrites an input: then they
    // are made here first, before any band writes a pixel.
    BandPlan plan
        = planBands(size, readInPlace(screen.format()) && readInPlace(background.format()));
    makeLanes(plan, memory.lanes);
    // Bands share the difference; only this thread may detach it.
    if (difference)
        difference->bits();
    const int handedRows = windowSize - 1;
    const qsizetype stride = size.width() + simd::rowSlack;
    const bool overwrites = plan.bands > 1 && difference
        && (overlaps(*difference, screen) || overlaps(*difference, background));
    WindowCounts &counts = memory.counts;
    if (overwrites) {
        resizeKeeping(counts.handedClasses, size_t(plan.bands) * handedRows * stride);
        resizeKeeping(counts.handedFlags, size_t(plan.bands) * handedRows);
        for (int band = 1; band < plan.bands; ++band) {
            const int first = band * plan.rows;
            const int end = std::min(height, first + handedRows);
            const size_t at = size_t(band) * handedRows;
            classesOf(screen, background, size, first, end, memory.lanes.front().inputs,
                      counts.handedClasses.data() + at * stride, stride,
                      counts.handedFlags.data() + at);
        }
    }
    runBands(plan, [&](int band, int lane) {
        const int first = band * plan.rows;
        const int end = std::min(height, first + plan.rows);
        const int classEnd = std::min(height, std::min(end, scan.positionRows()) + windowSize - 1);
        ClassRows handed{};
        if (overwrites && end < height) {
            const size_t at = size_t(band + 1) * handedRows;
            handed = {counts.handedClasses.data() + at * stride, stride, -1,
                      counts.handedFlags.data() + at};
        }
        passRows(screen, background, difference, size, first, end, classEnd, &scan,
                 memory.lanes[size_t(lane)], memory.classes, handed.base ? &handed : nullptr);
    });
}

} // namespace detection
