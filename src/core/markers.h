// Marking the finds: blue squares on the difference, red circles on the
// capture.
#pragma once

#include "core/simd/kernels.h"
#include "core/workspace.h"

#include <QImage>
#include <QList>
#include <QPoint>

namespace detection {

// Paints the squares and circles of the finds. Every square and every circle
// pixel gets the same colour, so the order of painting does not matter: the
// fast path paints them row by row after the scan, which touches each cache
// line once, instead of in scan order down the columns, and in bands of rows
// side by side when there are many. The capture is only
// touched when there is a find.
class Marker
{
public:
    // Finds lie in `area`, the size of the difference picture, which may be
    // null when only circles are painted.
    Marker(QImage &difference, QImage &screen, QSize area)
        : difference(difference), screen(screen), area(area)
    { }

    // For the literal scan, which reads its squares back.
    void squareNow(int x, int y);

    // The squares, unless the literal scan painted them already, and the
    // circles, the two pictures row by row in one sweep.
    void paint(const QList<QPoint> &finds, bool withSquares, MarkerMemory &memory,
               std::vector<Lane> &lanes);

private:
    void squareRow(int y, bool first, const FindRows &rows, quint64 *bits, int words,
                   simd::PaintRow *paintRow, bool &above);
    void circleRow(int y, const FindRows &rows, quint64 *bits, int words);
    bool stampable() const;

    QImage &difference;
    QImage &screen;
    const QSize area;
    uchar *differenceBits = nullptr, *screenBits = nullptr;
};

} // namespace detection
