// Pass 1, the difference pass: input rows read as QImage::pixel reads them,
// handed row by row to the chosen kernel, which also records the classes.
#include "core/detection.h"

#include "core/simd/kernels.h"
#include "core/workspace.h"
#include "memory/largepages.h"
#include "memory/pictures.h"

#include <algorithm>
#include <new>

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

void prepareDifference(QImage &difference, const QSize &size)
{
    if (difference.size() != size || difference.format() != QImage::Format_RGB32)
        difference = memory::allocateImage(size, QImage::Format_RGB32);
}

namespace {

// Pass 1 over a picture of `size`: the classes, and the difference pixels
// too when there is a difference picture (prepared at that size). Without a
// scan the classes are recorded whole; with one, the last few rows are kept
// and each row of positions is counted as soon as its ten rows are there.
void passRows(const QImage &screen, const QImage &background, QImage *difference, QSize size,
              CandidateScan *scan, ScanWorkspace::Memory &memory)
{
    InputRows &inputs = memory.inputs;
    const int width = size.width();
    const int height = size.height();
    ClassRows classRows{};
    quint8 *classBytes = nullptr;
    quint8 *flags = nullptr;
    if (scan) {
        WindowCounts &counts = memory.counts;
        const qsizetype stride = width + simd::rowSlack;
        // The slack after each row stays zero; kernels write width bytes.
        resizeKeeping(counts.recentClasses, size_t(stride) * WindowCounts::recentRows);
        resizeKeeping(counts.recentFlags, size_t(WindowCounts::recentRows));
        classBytes = counts.recentClasses.data();
        flags = counts.recentFlags.data();
        classRows = {classBytes, stride, WindowCounts::recentRows - 1, flags};
    } else {
        PixelClasses &classes = memory.classes;
        classes.prepare(size);
        classBytes = classes.bytes.data();
        flags = classes.rows.data();
        classRows = {classBytes, classes.stride, -1, flags};
    }
    resizeKeeping(inputs.outside, size_t(width));
    if (inputs.outside.front() != outsidePixel)
        std::fill(inputs.outside.begin(), inputs.outside.end(), outsidePixel);
    resizeKeeping(inputs.screen, size_t(width));
    resizeKeeping(inputs.background, size_t(width));
    RowReader screenRows(screen, width, inputs.screen, inputs.outside);
    RowReader backgroundRows(background, width, inputs.background, inputs.outside);

    const simd::Kernels &kernels = simd::kernels();
    simd::DifferenceRow *differenceRow = kernels.differenceRow;
    uchar *bits = nullptr;
    qsizetype stride = 0;
    if (difference) {
        if (difference->sizeInBytes() > streamedBytes)
            differenceRow = kernels.streamedDifferenceRow;
        bits = difference->bits();
        stride = difference->bytesPerLine();
    }
    const int positionRows = scan ? scan->positionRows() : 0;
    int counted = 0; // rows of positions counted so far
    for (int y = 0; y < height; ++y) {
        quint8 *const rowClasses = classBytes + qsizetype(y & classRows.mask) * classRows.stride;
        const quint8 any = difference
            ? differenceRow(screenRows.row(y), backgroundRows.row(y),
                            reinterpret_cast<QRgb *>(bits + y * stride), rowClasses, width)
            : kernels.classRow(screenRows.row(y), backgroundRows.row(y), rowClasses, width);
        flags[y & classRows.mask] = any;
        if (scan && ((y + 1) % WindowCounts::countedBand == 0 || y == height - 1)) {
            const int last = std::min(y - (windowSize - 1), positionRows - 1);
            for (; counted <= last; ++counted)
                scan->positionRow(counted, classRows);
        }
    }
    if (differenceRow == kernels.streamedDifferenceRow)
        kernels.fenceStreams();
}

} // namespace

void differencePass(const QImage &screen, const QImage &background, QImage &difference,
                    ScanWorkspace &workspace)
{
    PixelClasses &classes = workspace.memory->classes;
    classes.recorded = false;
    prepareDifference(difference, difference.size());
    if (difference.width() == 0 || difference.height() == 0)
        return;
    passRows(screen, background, &difference, difference.size(), nullptr, *workspace.memory);
    classes.differenceKey = difference.cacheKey();
    classes.recorded = true;
}

void countWhileDifferencing(const QImage &screen, const QImage &background, QImage *difference,
                            CandidateScan &scan, ScanWorkspace::Memory &memory)
{
    memory.classes.recorded = false;
    passRows(screen, background, difference, screen.size(), &scan, memory);
}

} // namespace detection
