#pragma once

#include "capture/screensource.h"

// Grabs a screen through the toolkit (window 0 is the desktop window on
// Windows and the root window on X11).
class DesktopSource : public ScreenSource
{
public:
    QPixmap grab(QScreen *screen) override;
};
