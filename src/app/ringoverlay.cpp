#include "app/ringoverlay.h"

#include "app/layerrings.h"
#include "capture/session.h"
#include "core/detection.h"

#include <QBackingStore>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <QVariant>

#include <QtAlgorithms>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

const QColor ringColour(255, 0, 0);
// Dark enough that the white count reads on it, and no colour of the rings.
const QColor noteColour(0xb0, 0, 0);

// Side of the red buffer and of the tiles of the window it is flushed to, in
// logical pixels. A buffer this small costs next to nothing to make and fill
// (a fresh screen-sized one is 33 MB at 4K, and its first touch alone takes
// longer than a Find); dense finds still need only one flush per tile.
constexpr int tileSize = 256;

// A box of `radius` around `centre`, both in device pixels, in logical pixels.
QRect logicalBox(QPointF centre, qreal radius, qreal ratio)
{
    return QRectF((centre.x() - radius) / ratio, (centre.y() - radius) / ratio, 2 * radius / ratio,
                  2 * radius / ratio)
        .toRect();
}

constexpr int wordBits = 64;

// Appends the runs of ones in `row` as rectangles one pixel high at `y`;
// bit 0 of the first word is x = `left`.
void appendRuns(const std::vector<quint64> &row, int left, int y, std::vector<QRect> &rects)
{
    int start = -1; // where the run that reaches into this word began
    for (size_t i = 0; i < row.size(); ++i) {
        const int base = int(i) * wordBits;
        int bit = 0; // the word's bits below this are done
        while (bit < wordBits) {
            if (start < 0) {
                const quint64 ones = row[i] >> bit;
                if (!ones)
                    break;
                bit += qCountTrailingZeroBits(ones);
                start = base + bit;
            } else {
                const quint64 zeros = ~row[i] >> bit;
                if (!zeros)
                    break;
                bit += qCountTrailingZeroBits(zeros);
                rects.emplace_back(left + start, y, base + bit - start, 1);
                start = -1;
            }
        }
    }
    if (start >= 0)
        rects.emplace_back(left + start, y, int(row.size()) * wordBits - start, 1);
}

// One ring's rows as bits, bit 0 of each row at box.left(), relative to
// the ring's centre.
struct RingPattern
{
    QRect box;
    int words = 0; // per row
    std::vector<quint64> bits;
    // The rectangles of one ring's rows, at most.
    size_t spans = 0;

    const quint64 *row(int y) const { return bits.data() + size_t(y - box.top()) * size_t(words); }
    quint64 *row(int y) { return bits.data() + size_t(y - box.top()) * size_t(words); }
};

// The same band the capture's circle covers: the pen straddles the circle.
RingPattern ringPattern(qreal ratio)
{
    const qreal outer = detection::circleSize / 2.0 + detection::markerWidth / 2.0;
    const qreal inner = detection::circleSize / 2.0 - detection::markerWidth / 2.0;
    const QRegion ring = QRegion(logicalBox({}, outer, ratio), QRegion::Ellipse)
                             .subtracted(QRegion(logicalBox({}, inner, ratio), QRegion::Ellipse));
    RingPattern pattern;
    pattern.box = ring.boundingRect();
    const QRect &box = pattern.box;
    pattern.words = (box.width() + wordBits - 1) / wordBits;
    pattern.bits.resize(size_t(box.height()) * size_t(pattern.words));
    for (const QRect &part : ring) {
        pattern.spans += size_t(part.height());
        for (int y = part.top(); y <= part.bottom(); ++y) {
            quint64 *words = pattern.row(y);
            for (int x = part.left() - box.left(); x <= part.right() - box.left(); ++x)
                words[x / wordBits] |= quint64(1) << (x % wordBits);
        }
    }
    return pattern;
}

// ORs row y of the rings centred at [first, last) into `row`, whose bit 0 is
// x = `left`.
void orRingRows(const RingPattern &ring, const QPoint *first, const QPoint *last, int y, int left,
                std::vector<quint64> &row)
{
    std::fill(row.begin(), row.end(), 0);
    for (const QPoint *centre = first; centre != last; ++centre) {
        const int bit = centre->x() + ring.box.left() - left;
        const int shift = bit % wordBits;
        quint64 *to = row.data() + bit / wordBits;
        const quint64 *from = ring.row(y - centre->y());
        for (int k = 0; k < ring.words; ++k) {
            to[k] |= from[k] << shift;
            if (shift)
                to[k + 1] |= from[k] >> (wordBits - shift);
        }
    }
}

// The rectangles of the rings at `centres`, sorted by height, swept row by
// row and banded.
std::vector<QRect> bandedRects(const RingPattern &ring, const std::vector<QPoint> &centres)
{
    const QRect &box = ring.box;
    int left = std::numeric_limits<int>::max();
    int right = std::numeric_limits<int>::min();
    for (const QPoint &centre : centres) {
        left = std::min(left, centre.x() + box.left());
        right = std::max(right, centre.x() + box.right());
    }
    // A spare word takes what the last ring's row spills over.
    const size_t rowWords = size_t((right - left) / wordBits + ring.words + 1);
    std::vector<quint64> row(rowWords);
    std::vector<quint64> above(rowWords);
    // At most one rectangle for each span of each ring's rows; reserved, so
    // never copied as it grows.
    std::vector<QRect> rects;
    rects.reserve(ring.spans * centres.size());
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
        orRingRows(ring, centres.data() + first, centres.data() + last, y, left, row);
        if (y == aboveY + 1 && row == above) {
            for (size_t i = band; i < rects.size(); ++i)
                rects[i].setBottom(y);
        } else {
            band = rects.size();
            appendRuns(row, left, y, rects);
            above.swap(row);
        }
        aboveY = y;
        ++y;
    }
    return rects;
}

} // namespace

RingOverlay::RingOverlay()
{
    // A Wayland compositor takes a toolkit window's clicks whatever its
    // input shape says; its overlay layer passes them on.
    if (!grabsDirectly(currentSession()))
        layer = LayerRings::connect();
    // Unmanaged: a window manager would wrap the rings in a frame of its own
    // that takes every click on them, whatever their input shape says.
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint
             | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
             | Qt::WindowDoesNotAcceptFocus);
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
    // Uniting thousands of rings one by one costs seconds. Instead the rows
    // are swept from top to bottom: the rings a row crosses are a run of the
    // centres sorted by height. Each ORs its row of the ring into a row of
    // bits, whose runs of ones are the row's rectangles; a row equal to the
    // one above extends its band, so the rectangles come out Y-X banded as
    // the region expects.
    const RingPattern ring = ringPattern(ratio);
    std::vector<QPoint> centres;
    centres.reserve(size_t(finds.size()));
    for (const QPoint &find : finds)
        centres.push_back((QPointF(ringCentre(find)) / ratio).toPoint());
    std::sort(centres.begin(), centres.end(),
              [](QPoint a, QPoint b) { return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x(); });
    const std::vector<QRect> rects = bandedRects(ring, centres);
    QRegion region;
    region.setRects(rects.data(), int(rects.size()));
    return region;
}

void RingOverlay::showRings(QScreen *screen, const QList<QPoint> &finds, qreal ratio)
{
    if (!screen || (finds.isEmpty() && note.isEmpty()) || ratio <= 0) {
        removeRings();
        return;
    }
    // Rings shown again for the same finds keep the shape the window has.
    if (screen != this->screen() || geometry() != screen->geometry() || ratio != shapedRatio
        || finds != shapedFinds) {
        setScreen(screen);
        setGeometry(screen->geometry());
        if (!layer)
            create();
        cutTiles(finds, ratio);
        shapedFinds = finds;
        shapedRatio = ratio;
        reshape();
    }
    if (layer) {
        showOnLayer();
        return;
    }
    show();
    raise();
    if (isExposed())
        render();
}

void RingOverlay::setNote(const QString &text, QPoint corner)
{
    if (text == note && corner == noteCorner)
        return;
    note = text;
    noteCorner = corner;
    painted = false;
    // Once shaped, also for a note alone.
    if (shapedRatio != 0) {
        reshape();
        if (isExposed())
            render();
    }
}

QRect RingOverlay::noteGeometry() const
{
    return noteBox.isEmpty() ? QRect() : noteBox.translated(geometry().topLeft());
}

void RingOverlay::reshape()
{
    noteBox = QRect();
    if (!note.isEmpty()) {
        QFont font;
        font.setBold(true);
        const QSize text = QFontMetrics(font).size(Qt::TextSingleLine, note) + QSize(8, 4);
        noteBox = QRect(noteCorner - geometry().topLeft() - QPoint(0, text.height() - 1), text)
                      .intersected(QRect(QPoint(), size()));
    }
    setMask(ringsRegion(shapedFinds, shapedRatio) + noteBox);
    if (layer && layer->shown())
        showOnLayer();
}

void RingOverlay::removeRings()
{
    if (layer)
        layer->hide();
    hide();
}

bool RingOverlay::shown() const
{
    return layer ? layer->shown() : isVisible();
}

// The rings and the note in one picture of the whole screen, which the
// compositor shows above every window.
void RingOverlay::showOnLayer()
{
    QImage picture(size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    for (const QRect &part : ringsRegion(shapedFinds, shapedRatio))
        painter.fillRect(part, ringColour);
    if (!noteBox.isEmpty())
        paintNote(painter, noteBox);
    painter.end();
    layer->show(picture);
}

void RingOverlay::cutTiles(const QList<QPoint> &finds, qreal ratio)
{
    // Each tile is cut down to the boxes of the rings in it, which may hold
    // a little more than the rings: the shape clips that.
    const QRect window(QPoint(), size());
    const int columns = (window.width() + tileSize - 1) / tileSize;
    const int rows = (window.height() + tileSize - 1) / tileSize;
    std::vector<QRect> cut(size_t(columns) * size_t(rows));
    const qreal outer = detection::circleSize / 2.0 + detection::markerWidth / 2.0;
    const QRect ring = logicalBox({}, outer, ratio).adjusted(-1, -1, 1, 1);
    for (const QPoint &find : finds) {
        const QRect inside
            = ring.translated((QPointF(ringCentre(find)) / ratio).toPoint()) & window;
        if (inside.isEmpty())
            continue;
        for (int row = inside.top() / tileSize; row <= inside.bottom() / tileSize; ++row) {
            for (int column = inside.left() / tileSize; column <= inside.right() / tileSize;
                 ++column) {
                const QRect tile(column * tileSize, row * tileSize, tileSize, tileSize);
                QRect &box = cut[size_t(row) * size_t(columns) + size_t(column)];
                box = box.united(inside & tile);
            }
        }
    }
    tiles.clear();
    std::copy_if(cut.begin(), cut.end(), std::back_inserter(tiles),
                 [](const QRect &box) { return !box.isEmpty(); });
}

void RingOverlay::exposeEvent(QExposeEvent *)
{
    if (isExposed())
        render();
}

void RingOverlay::render()
{
    if (tiles.empty() && noteBox.isEmpty())
        return;
    // One red tile, and the note below it.
    const QSize size(qMax(tileSize, noteBox.width()), tileSize + noteBox.height());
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
        painter.fillRect(QRect(0, 0, tileSize, tileSize), ringColour);
        if (!noteBox.isEmpty())
            paintNote(painter, QRect(QPoint(0, tileSize), noteBox.size()));
        painter.end();
        store->endPaint();
        painted = true;
    }
    // The buffer's one tile serves every tile of the window: the offset says
    // where the window's origin lies in the buffer.
    for (const QRect &box : tiles) {
        const QPoint tile(box.left() / tileSize * tileSize, box.top() / tileSize * tileSize);
        store->flush(box, this, -tile);
    }
    if (!noteBox.isEmpty())
        store->flush(noteBox, this, QPoint(0, tileSize) - noteBox.topLeft());
}

// The note as both the window and the overlay layer draw it.
void RingOverlay::paintNote(QPainter &painter, const QRect &box) const
{
    painter.fillRect(box, noteColour);
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, note);
}
