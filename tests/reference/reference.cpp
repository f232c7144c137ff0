/*
 * Finds green changes between two pictures in two steps. differencePass writes the absolute
 * channel differences into an image, and scanPass slides a 10 by 10 window over that image and
 * collects the positions with enough green. scanPass also paints into the difference image to keep
 * later windows off an earlier find, so the result depends on the scan order, and a second scan
 * needs a fresh differencePass.
 */
#include "reference/reference.h"

#include <QPainter>
#include <QPen>

#include <cstdlib>

namespace reference {

namespace {

bool isGreenDifference(int r, int g, int b)
{
    return b <= 49 && g > r && g > b && g > 10 && g <= 139;
}

// Asked only about pixels that passed isGreenDifference, so it splits their green range of 11 to
// 139 at 60.
bool isBrightGreen(int g)
{
    return g > 60;
}

} // namespace

void differencePass(const QImage &screen, const QImage &background, QImage &difference)
{
    for (int scanX = 0; scanX < difference.width(); ++scanX) {
        for (int scanY = 0; scanY < difference.height(); ++scanY) {
            const QRgb screenPixel = screen.pixel(scanX, scanY);
            const QRgb backgroundPixel = background.pixel(scanX, scanY);
            const int deltaRed = std::abs(qRed(backgroundPixel) - qRed(screenPixel));
            const int deltaGreen = std::abs(qGreen(backgroundPixel) - qGreen(screenPixel));
            const int deltaBlue = std::abs(qBlue(backgroundPixel) - qBlue(screenPixel));
            QRgb workPixel;
            // Such pixels turn black, which keeps blue at 250 or below; a blue of 255 in the scan
            // can then only come from a painted marker.
            if (deltaBlue > 250)
                workPixel = 0xFF000000;
            else
                workPixel = qRgb(deltaRed, deltaGreen, deltaBlue);
            difference.setPixel(scanX, scanY, workPixel);
        }
    }
}

// Both thresholds must be exceeded, not just met: with a greenThreshold of 99 all 100 window
// pixels have to be green. Detection reads `difference` alone; `screen` only receives the circles.
QList<QPoint> scanPass(QImage &difference, QImage &screen, int greenThreshold, int brightThreshold)
{
    QList<QPoint> finds;
    QPainter differencePainter(&difference);
    QPainter screenPainter(&screen);
    QPen markerPen;
    markerPen.setColor(QColor(255, 0, 0));
    markerPen.setWidth(5);
    differencePainter.setPen(markerPen);
    screenPainter.setPen(markerPen);

    // Columns are the outer loop, so of two overlapping candidates the leftmost wins, then the
    // topmost. The margin of 20 keeps window and marker square inside the image; a picture 20
    // pixels or less in either direction yields no finds.
    for (int scanX = 0; scanX < difference.width() - 20; ++scanX) {
        for (int scanY = 0; scanY < difference.height() - 20; ++scanY) {
            int greenCount = 0;
            int brightCount = 0;
            int markedCount = 0;
            QRgb workPixel = difference.pixel(scanX, scanY);
            if (isGreenDifference(qRed(workPixel), qGreen(workPixel), qBlue(workPixel))) {
                for (int windowColumn = 0; windowColumn < 10; ++windowColumn) {
                    for (int windowRow = 0; windowRow < 10; ++windowRow) {
                        workPixel = difference.pixel(scanX + windowColumn, scanY + windowRow);
                        if (isGreenDifference(qRed(workPixel), qGreen(workPixel),
                                              qBlue(workPixel))) {
                            ++greenCount;
                            if (isBrightGreen(qGreen(workPixel)))
                                ++brightCount;
                        }
                        if (qBlue(workPixel) == 255)
                            ++markedCount;
                    }
                }
            }
            // One marked pixel rejects the window. After a find at (100, 50), a window at (101,
            // 41) reaches row 50 and is dropped, while one at (101, 40) ends at row 49 and can
            // still count.
            if (greenCount > greenThreshold && brightCount > brightThreshold && markedCount == 0) {
                differencePainter.fillRect(scanX, scanY, 20, 20, QColor(0, 0, 255, 255));
                // The offset of 15 centres the 40 pixel circle on the middle of the window, 5
                // pixels in from its corner.
                screenPainter.drawEllipse(scanX - 15, scanY - 15, 40, 40);
                finds.append(QPoint(scanX, scanY));
            }
        }
    }
    screenPainter.end();
    differencePainter.end();
    return finds;
}

} // namespace reference
