#pragma once

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>

// Why a test that needs a real X server cannot run here, or nothing.
inline QString withoutX11()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return {};
    return QStringLiteral("no X server reachable at DISPLAY=\"%1\"; tests/run-xvfb.sh starts one")
        .arg(qEnvironmentVariable("DISPLAY"));
}

// Shows a picture pixel for pixel over the whole screen, the way another
// program's window would: a known desktop to capture.
class PictureWindow : public QWidget
{
public:
    explicit PictureWindow(const QImage &picture)
        : QWidget(nullptr, Qt::FramelessWindowHint), picture(picture)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // Covers the screen and waits until the picture is on it.
    bool showOver(QScreen *screen)
    {
        setGeometry(screen->geometry());
        show();
        return QTest::qWaitForWindowExposed(this) && QTest::qWaitFor([this] { return painted; });
    }

    void setPicture(const QImage &shown)
    {
        picture = shown;
        painted = false;
        update();
    }

    bool painted = false;
    // Where the window was pressed, in its own pixels: what reached it
    // through the windows above.
    QList<QPoint> presses;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, picture);
        painted = true;
    }
    void mousePressEvent(QMouseEvent *event) override { presses << event->position().toPoint(); }

private:
    QImage picture;
};
