#pragma once

#include <QGuiApplication>
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>

// The toolkit's own connection to the X server, which the X11 backends share
// so that the server sees their requests in order with the toolkit's; null
// on another platform.
inline xcb_connection_t *applicationX11Connection()
{
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}
