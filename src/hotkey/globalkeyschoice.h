#pragma once

#include "capture/session.h"
#include "hotkey/globalkeys.h"

#include <QDBusConnection>

// The backend for `session`: under Wayland, and under its X server, whose
// grabs never fire while a Wayland window has the focus, the desktop
// portal's shortcuts where `bus` reaches a portal that has them; X11 grabs
// where the toolkit talks to an X server; else none, which says why.
std::unique_ptr<GlobalKeys> globalKeysFor(Session session, const QDBusConnection &bus);
