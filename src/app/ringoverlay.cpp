#include "app/ringoverlay.h"

#include "core/detection.h"

#include <QBackingStore>
#include <QPainter>
#include <QScreen>
#include <QVariant>

#include <algorithm>
#include <utility>

namespace {

const QColor ringColour(255, 0, 0);

// Height of the red buffer and of the strips it is flushed to, in logical
// pixels. Each flush costs the window system a pass over the shape's
// rectangles above it, so fewer, taller strips are cheaper for dense finds;
// a screen-wide strip of 128 rows is 2 MB at 4K, against 33 MB for the
// whole screen.
constexpr int stripHeight = 128;

// A box of `radius` around `centre`, both in device pixels, in logical pixels.
QRect logicalBox(QPointF centre, qreal radius, qreal ratio)
{
    return QRectF((centre.x() - radius) / ratio, (centre.y() - radius) / ratio, 2 * radius / ratio,
                  2 * radius / ratio)
        .toRect();
}

} // namespace

RingOverlay::RingOverlay()
{
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
             | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    setTitle(tr("Finds on the desktop"));
    // What a widget's WA_ShowWithoutActivating tells the platform: showing
    // the rings must not take the focus from the finds view or the game.
    setProperty("_q_showWithoutActivating", true);
}

RingOverlay::~RingOverlay() = default;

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
    const QRect box = ring.boundingRect();

    // Uniting thousands of rings one by one costs seconds. Instead the rows
    // are swept from top to bottom: the rings a row crosses are the ones
    // whose centres lie within the ring's height above it, a run of the
    // centres sorted by height. Their spans, sorted and joined, are the
    // row's rectangles; a row equal to the one above extends its band, so
    // the rectangles come out Y-X banded as the region expects.
    using Span = std::pair<int, int>; // [left, right)
    std::vector<std::vector<Span>> shape(size_t(box.height()));
    for (const QRect &part : ring) {
        for (int y = part.top(); y <= part.bottom(); ++y)
            shape[size_t(y - box.top())].emplace_back(part.left(), part.right() + 1);
    }
    std::vector<QPoint> centres;
    centres.reserve(size_t(finds.size()));
    for (const QPoint &find : finds)
        centres.push_back((QPointF(ringCentre(find)) / ratio).toPoint());
    std::sort(centres.begin(), centres.end(),
              [](QPoint a, QPoint b) { return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x(); });

    std::vector<QRect> rects;
    std::vector<Span> spans;
    std::vector<Span> row;
    std::vector<Span> above;
    size_t first = 0; // the rings that cross row y are [first, last)
    size_t last = 0;
    size_t band = 0; // where the band of the row above starts in rects
    int y = centres.front().y() + box.top();
    int aboveY = y - 2;
    while (first < centres.size()) {
        while (last < centres.size() && centres[last].y() + box.top() <= y)
            ++last;
        while (first < last && centres[first].y() + box.bottom() < y)
            ++first;
        if (first == last) {
            if (first < centres.size())
                y = centres[first].y() + box.top();
            continue;
        }
        spans.clear();
        for (size_t i = first; i < last; ++i) {
            const QPoint centre = centres[i];
            for (const Span &span : shape[size_t(y - centre.y() - box.top())])
                spans.emplace_back(centre.x() + span.first, centre.x() + span.second);
        }
        std::sort(spans.begin(), spans.end());
        row.clear();
        for (const Span &span : spans) {
            if (!row.empty() && span.first <= row.back().second)
                row.back().second = std::max(row.back().second, span.second);
            else
                row.push_back(span);
        }
        if (y == aboveY + 1 && row == above) {
            for (size_t i = band; i < rects.size(); ++i)
                rects[i].setBottom(y);
        } else {
            band = rects.size();
            for (const Span &span : row)
                rects.emplace_back(span.first, y, span.second - span.first, 1);
            above.swap(row);
        }
        aboveY = y;
        ++y;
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
    const QRegion rings = ringsRegion(finds, screen->devicePixelRatio());

    // Each strip is cut down to the columns its rings use.
    const QRect window(QPoint(), size());
    std::vector<QRect> cut(size_t(window.height() / stripHeight + 1));
    for (const QRect &part : rings) {
        const QRect inside = part & window;
        if (inside.isEmpty())
            continue;
        for (int strip = inside.top() / stripHeight; strip <= inside.bottom() / stripHeight;
             ++strip) {
            cut[size_t(strip)]
                |= inside & QRect(0, strip * stripHeight, window.width(), stripHeight);
        }
    }
    strips.clear();
    std::copy_if(cut.begin(), cut.end(), std::back_inserter(strips),
                 [](const QRect &strip) { return !strip.isEmpty(); });

    create();
    setMask(rings);
    show();
    raise();
    if (isExposed())
        render();
}

void RingOverlay::exposeEvent(QExposeEvent *)
{
    if (isExposed())
        render();
}

void RingOverlay::render()
{
    if (strips.empty())
        return;
    const QSize size(width(), stripHeight);
    if (!store)
        store = std::make_unique<QBackingStore>(this);
    if (store->size() != size) {
        store->resize(size);
        painted = false;
    }
    if (!painted) {
        const QRect all(QPoint(), size);
        store->beginPaint(all);
        QPainter painter(store->paintDevice());
        painter.fillRect(all, ringColour);
        painter.end();
        store->endPaint();
        painted = true;
    }
    // The buffer's one strip serves every strip of the window: the offset
    // says where the window's origin lies in the buffer.
    for (const QRect &strip : strips)
        store->flush(strip, this, QPoint(0, -(strip.top() / stripHeight) * stripHeight));
}
