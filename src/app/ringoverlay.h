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
class RingOverlay : public QWindow
{
    Q_OBJECT

public:
    RingOverlay();
    ~RingOverlay() override;

    // Covers `screen` and rings every find; finds are pixels of a capture of
    // that screen, so device pixels counted from its top-left corner.
    void showRings(QScreen *screen, const QList<QPoint> &finds);

    // The rings' shape in the window's own coordinates, device pixels divided
    // by the screen's ratio.
    static QRegion ringsRegion(const QList<QPoint> &finds, qreal ratio);

    // The capture pixel a find's ring and results line are centred on.
    static QPoint ringCentre(const QPoint &find);

protected:
    void exposeEvent(QExposeEvent *event) override;

private:
    void cutTiles(const QList<QPoint> &finds, qreal ratio);
    void render();

    // What the window is shaped for.
    QList<QPoint> shapedFinds;
    qreal shapedRatio = 0;

    // The parts of the window that hold rings, each inside one tile.
    std::vector<QRect> tiles;
    // Made on the first paint; holds one red tile.
    std::unique_ptr<QBackingStore> store;
    bool painted = false;
};
