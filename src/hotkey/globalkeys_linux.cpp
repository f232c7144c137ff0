/*
 * Chooses the backend in order: the portal in a Wayland or XWayland session that offers it, then
 * X11 grabs, then one that has no keys.
 */
#include "hotkey/globalkeys_x11.h"
#include "hotkey/globalkeyschoice.h"
#include "hotkey/portalkeys.h"
#include "hotkey/unavailablekeys.h"

#include "capture/x11connection.h"

std::unique_ptr<GlobalKeys> globalKeysFor(Session session, const QDBusConnection &bus)
{
    if ((session == Session::Wayland || session == Session::XWayland)
        && PortalGlobalKeys::offered(bus))
        return std::make_unique<PortalGlobalKeys>(bus);
    // Also reached under Wayland when the bus offers no portal.
    if (xcb_connection_t *connection = applicationX11Connection())
        return createX11GlobalKeys(connection);
    return std::make_unique<UnavailableGlobalKeys>();
}

std::unique_ptr<GlobalKeys> createGlobalKeys()
{
    return globalKeysFor(currentSession(), QDBusConnection::sessionBus());
}
