// The whole detection run and the results line of a find.
#include "core/detection.h"

namespace detection {

QList<QPoint> detect(QImage &screen, const QImage &background, QImage &difference,
                     ScanWorkspace &workspace, int greenThreshold, int brightThreshold)
{
    prepareDifference(difference, screen.size());
    differencePass(screen, background, difference, workspace);
    return scanPass(difference, screen, greenThreshold, brightThreshold, workspace);
}

QByteArray resultsLine(const QPoint &find)
{
    return QByteArray("Found something near ") + QByteArray::number(find.x() + reportOffset) + ' '
        + QByteArray::number(find.y() + reportOffset) + '\n';
}

} // namespace detection
