#pragma once

#include <QList>
#include <QPoint>
#include <QRegion>
#include <QWidget>

class QScreen;

// Red rings around the finds, drawn on the primary screen itself. The window
// is shaped to the rings, so it needs no compositing manager, and lets every
// click through to the game below.
class RingOverlay : public QWidget
{
    Q_OBJECT

public:
    RingOverlay();

    // Covers `screen` and rings every find; finds are pixels of a capture of
    // that screen, so device pixels counted from its top-left corner.
    void showRings(QScreen *screen, const QList<QPoint> &finds);

    // The rings' shape in the window's own coordinates, device pixels divided
    // by the screen's ratio.
    static QRegion ringsRegion(const QList<QPoint> &finds, qreal ratio);

    // The capture pixel a find's ring and results line are centred on.
    static QPoint ringCentre(const QPoint &find);

protected:
    void paintEvent(QPaintEvent *event) override;
};
