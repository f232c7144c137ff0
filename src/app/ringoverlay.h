#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QWindow>

#include <memory>
#include <vector>

class QBackingStore;
class QScreen;

// Red rings around the finds, drawn on the screen itself. The window is
// shaped to the rings, so it needs no compositing manager, and lets every
// click through to the game below.
//
// A plain window with its own backing store rather than a widget: a widget
// paints and flushes its mask rectangle by rectangle, hundreds of thousands
// of them when the finds are dense. Here the buffer is one small red tile,
// flushed once for each tile of the screen that holds rings; the window's
// shape keeps every pixel off the rings.
class LayerRings;

class QPainter;

class RingOverlay : public QWindow
{
    Q_OBJECT

public:
    RingOverlay();
    ~RingOverlay() override;

    // Covers `screen` and rings every find; finds are pixels of a capture of
    // that screen counted from its top-left corner, `ratio` of them to a
    // device-independent pixel of the screen. With no finds only the note
    // shows, if there is one.
    void showRings(QScreen *screen, const QList<QPoint> &finds, qreal ratio);
    // Takes the rings off the desktop.
    void removeRings();
    // Whether the rings are on the desktop.
    bool shown() const;
    // Whether the rings are drawn on the compositor's overlay layer (where a
    // Wayland compositor offers it) rather than in the window.
    bool onLayer() const { return layer != nullptr; }
    // A line drawn with the rings, its bottom-left corner at `corner` on the
    // desktop; empty for none. For the count, where the player looks.
    void setNote(const QString &text, QPoint corner);
    // Where the note stands on the desktop, empty when there is none.
    QRect noteGeometry() const;
    const QString &noteText() const { return note; }

    // The rings' shape in the window's own coordinates, device pixels divided
    // by the screen's ratio.
    static QRegion ringsRegion(const QList<QPoint> &finds, qreal ratio);

    // The capture pixel a find's ring and results line are centred on.
    static QPoint ringCentre(const QPoint &find);

protected:
    void exposeEvent(QExposeEvent *event) override;

private:
    void cutTiles(const QList<QPoint> &finds, qreal ratio);
    void reshape();
    void render();
    void showOnLayer();
    void paintNote(QPainter &painter, const QRect &box) const;

    // What the window is shaped for.
    QList<QPoint> shapedFinds;
    qreal shapedRatio = 0;

    // The parts of the window that hold rings, each inside one tile.
    std::vector<QRect> tiles;
    QString note;
    QPoint noteCorner;
    // The note's place in the window, below the red tile in the buffer.
    QRect noteBox;
    // Made on the first paint; holds one red tile.
    std::unique_ptr<QBackingStore> store;
    bool painted = false;
    // Where the compositor offers its overlay layer: the rings go there, and
    // the window is never shown.
    std::unique_ptr<LayerRings> layer;
};
