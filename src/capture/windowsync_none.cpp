#include "capture/windowsync.h"

// Windows carries out a move, a resize or a hide before the call returns;
// what the screen shows then is left to the samples of the screen.
std::unique_ptr<WindowSync> createWindowSync()
{
    return std::make_unique<UntoldWindowSync>();
}
