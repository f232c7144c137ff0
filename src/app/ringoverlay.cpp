#include "app/ringoverlay.h"

#include "core/detection.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include <cstring>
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

    // Uniting thousands of rings one by one costs seconds; instead they are
    // stamped into one byte per pixel and read back row by row.
    struct Span
    {
        int y;
        int left;
        int width;
    };
    std::vector<Span> shape;
    for (const QRect &part : ring)
        for (int y = part.top(); y <= part.bottom(); ++y)
            shape.push_back({y, part.left(), part.width()});
    std::vector<QPoint> centres;
    centres.reserve(size_t(finds.size()));
    QRect bounds;
    for (const QPoint &find : finds) {
        centres.push_back((QPointF(ringCentre(find)) / ratio).toPoint());
        bounds |= QRect(centres.back(), QSize(1, 1));
    }
    const QRect box = ring.boundingRect();
    bounds.adjust(box.left(), box.top(), box.right(), box.bottom());
    const size_t width = size_t(bounds.width());
    std::vector<uchar> covered(width * size_t(bounds.height()));
    for (const QPoint &centre : centres) {
        for (const Span &span : shape) {
            uchar *row = covered.data() + size_t(centre.y() + span.y - bounds.top()) * width;
            std::memset(row + (centre.x() + span.left - bounds.left()), 1, size_t(span.width));
        }
    }

    // A row equal to the one above extends its band, so the rectangles come
    // out Y-X banded as the region expects.
    std::vector<QRect> rects;
    size_t band = 0;
    for (int y = 0; y < bounds.height(); ++y) {
        const uchar *row = covered.data() + size_t(y) * width;
        if (y > 0 && rects.size() > band && std::memcmp(row, row - width, width) == 0) {
            for (size_t i = band; i < rects.size(); ++i)
                rects[i].setBottom(bounds.top() + y);
            continue;
        }
        band = rects.size();
        for (size_t x = 0; x < width;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const size_t start = x;
            while (x < width && row[x])
                ++x;
            rects.emplace_back(bounds.left() + int(start), bounds.top() + y, int(x - start), 1);
        }
    }
    QRegion region;
    region.setRects(rects.data(), int(rects.size()));
    return region;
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
    // Only the rings' own pixels: filling the whole screen-sized window
    // would touch every page of its buffer.
    QPainter painter(this);
    const QRect exposed = event->rect();
    for (const QRect &part : mask()) {
        if (part.intersects(exposed))
            painter.fillRect(part & exposed, ringColour);
    }
}
