#include "core/detection.h"

#include <QPainter>
#include <QPen>

#include <cstdlib>

namespace detection {

struct ScanWorkspace::Buffers
{
};

ScanWorkspace::ScanWorkspace() : buffers(new Buffers) { }

ScanWorkspace::~ScanWorkspace()
{
    delete buffers;
}

void prepareDifference(QImage &difference, const QSize &size)
{
    if (difference.size() != size || difference.format() != QImage::Format_RGB32)
        difference = QImage(size, QImage::Format_RGB32);
}

static QRgb pixelOrOutside(const QImage &image, int x, int y)
{
    return image.valid(x, y) ? image.pixel(x, y) : outsidePixel;
}

void differencePass(const QImage &screen, const QImage &background, QImage &difference)
{
    for (int x = 0; x < difference.width(); ++x) {
        for (int y = 0; y < difference.height(); ++y) {
            const QRgb s = pixelOrOutside(screen, x, y);
            const QRgb b = pixelOrOutside(background, x, y);
            const int dr = std::abs(qRed(b) - qRed(s));
            const int dg = std::abs(qGreen(b) - qGreen(s));
            const int db = std::abs(qBlue(b) - qBlue(s));
            difference.setPixel(x, y, db > 250 ? 0xFF000000 : qRgb(dr, dg, db));
        }
    }
}

QList<QPoint> scanPass(QImage &difference, QImage &screen, int greenThreshold,
                       int brightThreshold, ScanWorkspace &)
{
    QList<QPoint> finds;
    QPainter differencePainter(&difference);
    QPainter screenPainter(&screen);
    QPen markerPen(QColor(255, 0, 0), markerWidth);
    differencePainter.setPen(markerPen);
    screenPainter.setPen(markerPen);
    for (int x = 0; x < difference.width() - scanMargin; ++x) {
        for (int y = 0; y < difference.height() - scanMargin; ++y) {
            const QRgb start = difference.pixel(x, y);
            if (!isGreenDifference(qRed(start), qGreen(start), qBlue(start)))
                continue;
            int green = 0, bright = 0, marked = 0;
            for (int c = 0; c < windowSize; ++c) {
                for (int r = 0; r < windowSize; ++r) {
                    const QRgb p = difference.pixel(x + c, y + r);
                    if (isGreenDifference(qRed(p), qGreen(p), qBlue(p))) {
                        ++green;
                        if (isBrightGreen(qGreen(p)))
                            ++bright;
                    }
                    if (qBlue(p) == 255)
                        ++marked;
                }
            }
            if (green > greenThreshold && bright > brightThreshold && marked == 0) {
                differencePainter.fillRect(x, y, squareSize, squareSize, QColor(squareColour));
                screenPainter.drawEllipse(x - circleOffset, y - circleOffset, circleSize, circleSize);
                finds.append(QPoint(x, y));
            }
        }
    }
    return finds;
}

QList<QPoint> scanPass(QImage &difference, QImage &screen, int greenThreshold,
                       int brightThreshold)
{
    ScanWorkspace workspace;
    return scanPass(difference, screen, greenThreshold, brightThreshold, workspace);
}

QByteArray resultsLine(const QPoint &find)
{
    return QByteArray("Found something near ") + QByteArray::number(find.x() + reportOffset) + ' '
            + QByteArray::number(find.y() + reportOffset) + '\n';
}

} // namespace detection
