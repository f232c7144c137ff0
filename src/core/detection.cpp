// The face's own work on what a run gave: the results line of a find and the
// share of a difference that changed. The runs themselves are in runs.cpp.
#include "core/detection.h"

namespace detection {

namespace {

// Every 8th pixel of every 8th row is plenty to tell a quarter of the picture.
constexpr int shareSampleStep = 8;
// Capture and compression leave differences of a few levels on every pixel;
// a pixel counts as changed only beyond the smallest difference the scan
// takes for green (more than 10).
constexpr int noiseLevel = 10;

} // namespace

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
