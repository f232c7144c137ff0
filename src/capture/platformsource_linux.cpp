#include "capture/platformsource.h"

#include "capture/fallbacksource.h"
#include "capture/portalsource.h"
#include "capture/screencopysource.h"
#include "capture/session.h"
#include "capture/sharedmemorysource.h"
#include "capture/unavailablesource.h"

#include <QCoreApplication>

namespace {

// The compositor lets no client read the screen: Qt's grab comes back null
// under Wayland and black under its X server. The desktop's portal can take
// the shot.
std::unique_ptr<ScreenSource> portalSource()
{
    if (!QDBusConnection::sessionBus().isConnected())
        return std::make_unique<UnavailableSource>(QCoreApplication::translate(
            "PortalSource", "No session bus: the desktop portal cannot take a screenshot"));
    return std::make_unique<PortalSource>();
}

} // namespace

std::unique_ptr<ScreenSource> platformSource()
{
    const Session session = currentSession();
    const QString setting = qEnvironmentVariable("OSTREL_CAPTURE");
    // Only a wlroots compositor offers its copies; whether it does, only a
    // connection to it tells.
    std::unique_ptr<ScreenCopySource> copies;
    if (captureBackend(session, true, setting) == CaptureBackend::ScreenCopy)
        copies = ScreenCopySource::connect();
    switch (captureBackend(session, copies != nullptr, setting)) {
    case CaptureBackend::ScreenCopy:
        return std::make_unique<FallbackSource>(std::move(copies), portalSource);
    case CaptureBackend::Portal:
        return portalSource();
    case CaptureBackend::Direct:
        break;
    }
    // Shared memory where the X server offers it, else Qt's grab.
    return std::make_unique<SharedMemorySource>();
}
