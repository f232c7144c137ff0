#include "capture/desktopsource.h"

#include <QGuiApplication>
#include <QScreen>

QPixmap DesktopSource::grab(QScreen *screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    QPixmap pixmap = screen->grabWindow(0);
    // Results are pixels of the capture, and markers must land where the
    // pixels are, so the capture is never treated as scaled.
    pixmap.setDevicePixelRatio(1.0);
    return pixmap;
}
