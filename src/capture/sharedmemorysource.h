#pragma once

#include "capture/desktopsource.h"

#include <memory>

// Grabs the screen through memory shared with the X server (MIT-SHM): the
// server writes the pixels straight into memory the detection then reads in
// place, instead of sending all 33 MB of a 4K screen through its socket.
// The memory is kept for later grabs and made ready off the event loop as
// soon as the source exists. Where memory cannot be shared (another
// platform, a display over the network, a server without the extension) it
// grabs as DesktopSource does.
class SharedMemorySource : public ScreenSource
{
public:
    SharedMemorySource();
    ~SharedMemorySource() override;

    QPixmap grab(QScreen *screen) override;

    // Whether the last grab came through shared memory.
    bool lastGrabShared() const { return shared; }

    struct Server;

private:
    DesktopSource toolkit;
    std::unique_ptr<Server> server;
    bool shared = false;
};
