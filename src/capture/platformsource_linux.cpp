#include "capture/platformsource.h"

#include "capture/portalsource.h"
#include "capture/session.h"
#include "capture/sharedmemorysource.h"
#include "capture/unavailablesource.h"

#include <QCoreApplication>

std::unique_ptr<ScreenSource> platformSource()
{
    switch (currentSession()) {
    case Session::Wayland:
    case Session::XWayland:
        // The compositor lets no client read the screen: Qt's grab comes back
        // null under Wayland and black under its X server. Only the
        // desktop's portal can take the shot.
        if (!QDBusConnection::sessionBus().isConnected())
            return std::make_unique<UnavailableSource>(QCoreApplication::translate(
                "PortalSource", "No session bus: the desktop portal cannot take a screenshot"));
        return std::make_unique<PortalSource>();
    case Session::X11:
    case Session::Windows:
    case Session::Other:
        break;
    }
    // Shared memory where the X server offers it, else Qt's grab.
    return std::make_unique<SharedMemorySource>();
}
