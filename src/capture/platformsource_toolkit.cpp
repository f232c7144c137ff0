/*
 * Hands out a DesktopSource without consulting the session or any setting.
 */
#include "capture/platformsource.h"

#include "capture/desktopsource.h"

std::unique_ptr<ScreenSource> platformSource()
{
    return std::make_unique<DesktopSource>();
}
