#include "app/ringoverlay.h"

#include "core/detection.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include <vector>

namespace {

const QColor ringColour(255, 0, 0);

// A box of `radius` around `centre`, both in device pixels, in logical pixels.
QRect logicalBox(QPointF centre, qreal radius, qreal ratio)
{
    return QRectF((centre.x() - radius) / ratio, (centre.y() - radius) / ratio, 2 * radius / ratio,
                  2 * radius / ratio)
        .toRect();
}

} // namespace

RingOverlay::RingOverlay()
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus)
{
    setWindowTitle(tr("Finds on the desktop"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Rings left on the screen must not keep the finder running.
    setAttribute(Qt::WA_QuitOnClose, false);
}

QPoint RingOverlay::ringCentre(const QPoint &find)
{
    // The circle on the capture starts circleOffset up and left of the find.
    const int toCentre = detection::circleSize / 2 - detection::circleOffset;
    return find + QPoint(toCentre, toCentre);
}

QRegion RingOverlay::ringsRegion(const QList<QPoint> &finds, qreal ratio)
{
    if (finds.isEmpty())
        return {};
    // The same band the capture's circle covers: the pen straddles the circle.
    const qreal outer = detection::circleSize / 2.0 + detection::markerWidth / 2.0;
    const qreal inner = detection::circleSize / 2.0 - detection::markerWidth / 2.0;
    const QRegion ring = QRegion(logicalBox({}, outer, ratio), QRegion::Ellipse)
                             .subtracted(QRegion(logicalBox({}, inner, ratio), QRegion::Ellipse));

    std::vector<QRegion> parts;
    parts.reserve(size_t(finds.size()));
    for (const QPoint &find : finds)
        parts.push_back(ring.translated((QPointF(ringCentre(find)) / ratio).toPoint()));
    // Pairwise unions keep thousands of rings from costing a square of their number.
    for (size_t step = 1; step < parts.size(); step *= 2)
        for (size_t i = 0; i + step < parts.size(); i += 2 * step)
            parts[i] = parts[i].united(parts[i + step]);
    return parts.front();
}

void RingOverlay::showRings(QScreen *screen, const QList<QPoint> &finds)
{
    if (!screen || finds.isEmpty()) {
        hide();
        return;
    }
    setScreen(screen);
    setGeometry(screen->geometry());
    setMask(ringsRegion(finds, screen->devicePixelRatio()));
    show();
    raise();
}

void RingOverlay::paintEvent(QPaintEvent *event)
{
    // The mask leaves only the rings, so filling is painting them.
    QPainter(this).fillRect(event->rect(), ringColour);
}
