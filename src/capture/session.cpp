#include "capture/session.h"

#include <QGuiApplication>
#include <QtGlobal>

Session currentSession()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return Session::Wayland;
    if (platform == QLatin1String("windows"))
        return Session::Windows;
    if (platform != QLatin1String("xcb"))
        return Session::Other;
    // Inside a Wayland session X clients run on the compositor's X server,
    // which passes them the compositor's socket or the session its type.
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
    return wayland ? Session::XWayland : Session::X11;
}
