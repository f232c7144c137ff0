#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QWidget>

// The capture drawn at a zoom counted in device pixels per capture pixel, so
// that 100 % is pixel for pixel on any screen.
class FindsPicture : public QWidget
{
public:
    explicit FindsPicture(QWidget *parent);

    void setPicture(const QImage &marked, const QList<QPoint> &places);
    void setZoom(qreal newZoom);
    void setHighlighted(int row);

    // Logical pixels per capture pixel.
    qreal scale() const { return zoom / devicePixelRatioF(); }

    QImage image;
    QList<QPoint> finds;
    qreal zoom = 1;
    int highlighted = -1;

protected:
    void paintEvent(QPaintEvent *event) override;
};
