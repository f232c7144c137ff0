#pragma once

#include <QImage>
#include <QList>
#include <QPoint>

// The detection rules read literally, one toolkit pixel call at a time: the
// oracle the fast unit is compared with, and the slow side of the bench.
namespace reference {

// `difference` must already have its size and format (RGB32).
void differencePass(const QImage &screen, const QImage &background, QImage &difference);

QList<QPoint> scanPass(QImage &difference, QImage &screen, int greenThreshold, int brightThreshold);

} // namespace reference
