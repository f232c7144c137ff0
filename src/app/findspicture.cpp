/*
 * Paints the capture at the current zoom with a ring around the highlighted find. The widget is
 * sized to the scaled picture, so a scroll area around it scrolls over the capture.
 */
#include "app/findspicture.h"

#include "app/ringoverlay.h"
#include "core/detection.h"

#include <QPaintEvent>
#include <QPainter>

FindsPicture::FindsPicture(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void FindsPicture::setPicture(const QImage &marked, const QList<QPoint> &places)
{
    image = marked;
    finds = places;
    highlighted = -1;
    // The zoom stays, but the widget's size has to follow the new picture.
    setZoom(zoom);
}

void FindsPicture::setZoom(qreal newZoom)
{
    zoom = newZoom;
    const QSizeF logical = QSizeF(image.size()) * scale();
    // Rounded up so no part pixel is cut off: 1001 pixels at scale 0.5 need 501. Without a picture
    // the widget is 1 by 1.
    resize(qMax(1, qCeil(logical.width())), qMax(1, qCeil(logical.height())));
    update();
}

void FindsPicture::setHighlighted(int row)
{
    highlighted = row;
    update();
}

void FindsPicture::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().dark());
    if (image.isNull())
        return;
    painter.save();
    // Sharp from 100 % up; smooth when the picture is shrunk to fit.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom < 1);
    painter.scale(scale(), scale());
    painter.drawImage(QPointF(0, 0), image);
    // The ring is drawn unscaled, so its pens keep their width at any zoom.
    painter.restore();

    if (highlighted < 0 || highlighted >= finds.size())
        return;
    const QPointF centre = QPointF(RingOverlay::ringCentre(finds[highlighted])) * scale();
    // Wider than the red circle, and never lost when the picture is small.
    const qreal radius = qMax(detection::circleSize * 0.7 * scale(), 12.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 5));
    painter.drawEllipse(centre, radius, radius);
    painter.setPen(QPen(QColor(255, 230, 0), 3));
    painter.drawEllipse(centre, radius, radius);
}
