#pragma once

#include <QGuiApplication>
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <memory>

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

// A reply of xcb's, which the caller frees.
struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;
