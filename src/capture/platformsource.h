#pragma once

#include "capture/screensource.h"

#include <memory>

// The desktop grab this platform's build chose: through memory shared with
// the X server where the build has X11, else the toolkit's own grab.
std::unique_ptr<ScreenSource> platformSource();
