// The whole detection run, the results line of a find and the share of a
// difference that changed.
#include "core/detection.h"

#include "core/workspace.h"
#include "memory/largepages.h"

#include <new>

namespace detection {

namespace {

// Every 8th pixel of every 8th row is plenty to tell a quarter of the picture.
constexpr int shareSampleStep = 8;
// Capture and compression leave differences of a few levels on every pixel;
// a pixel counts as changed only beyond the smallest difference the scan
// takes for green (more than 10).
constexpr int noiseLevel = 10;

// Where the window counts can follow pass 1 band by band: pictures with
// positions to scan, and thresholds some window can pass without the literal
// scan, which runs for both below zero.
bool countable(QSize size, int greenThreshold, int brightThreshold)
{
    const int windowPixels = windowSize * windowSize;
    return size.width() > scanMargin && size.height() > scanMargin
        && (greenThreshold >= 0 || brightThreshold >= 0) && greenThreshold < windowPixels
        && brightThreshold < windowPixels;
}

} // namespace

QList<QPoint> detect(QImage &screen, const QImage &background, QImage &difference,
                     ScanWorkspace &workspace, int greenThreshold, int brightThreshold)
{
    prepareDifference(difference, screen.size());
    if (countable(screen.size(), greenThreshold, brightThreshold))
        return detectCounting(screen, background, &difference, greenThreshold, brightThreshold,
                              *workspace.memory);
    differencePass(screen, background, difference, workspace);
    return scanPass(difference, screen, greenThreshold, brightThreshold, workspace);
}

QList<QPoint> detectOverBackground(QImage &screen, QImage &background, ScanWorkspace &workspace,
                                   int greenThreshold, int brightThreshold)
{
    if (readInPlace(background.format()) && background.size() == screen.size()
        && background.isDetached()) {
        // A view that reads the pixels as the background held them, while the
        // picture itself turns into the difference.
        const QImage original(background.constBits(), background.width(), background.height(),
                              background.bytesPerLine(), background.format());
        background.reinterpretAsFormat(QImage::Format_RGB32);
        return detect(screen, original, background, workspace, greenThreshold, brightThreshold);
    }
    QImage difference = memory::allocateImage(screen.size(), QImage::Format_RGB32);
    if (difference.size() != screen.size())
        throw std::bad_alloc();
    const QList<QPoint> finds
        = detect(screen, background, difference, workspace, greenThreshold, brightThreshold);
    background = difference;
    return finds;
}

QList<QPoint> detectFinds(QImage &screen, const QImage &background, ScanWorkspace &workspace,
                          int greenThreshold, int brightThreshold)
{
    // Below zero both, windows nobody examines count too, and only the
    // literal scan, which reads its own squares back, knows them.
    if (greenThreshold < 0 && brightThreshold < 0) {
        QImage difference;
        return detect(screen, background, difference, workspace, greenThreshold, brightThreshold);
    }
    if (!countable(screen.size(), greenThreshold, brightThreshold))
        return {};
    return detectCounting(screen, background, nullptr, greenThreshold, brightThreshold,
                          *workspace.memory);
}

QByteArray resultsLine(const QPoint &find)
{
    return QByteArray("Found something near ") + QByteArray::number(find.x() + reportOffset) + ' '
        + QByteArray::number(find.y() + reportOffset) + '\n';
}

double differingShare(const QImage &difference)
{
    qint64 sampled = 0;
    qint64 differing = 0;
    const int width = difference.width();
    const int height = difference.height();
    for (int y = 0; y < height; y += shareSampleStep) {
        const auto *line = reinterpret_cast<const QRgb *>(difference.constScanLine(y));
        for (int x = 0; x < width; x += shareSampleStep) {
            const QRgb pixel = line[x];
            ++sampled;
            // Bitwise, so that noisy pictures cost no mispredicted branches.
            differing += int(qRed(pixel) > noiseLevel) | int(qGreen(pixel) > noiseLevel)
                | int(qBlue(pixel) > noiseLevel);
        }
    }
    return sampled ? double(differing) / double(sampled) : 0.0;
}

} // namespace detection
