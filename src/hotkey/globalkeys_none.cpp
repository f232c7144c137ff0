/*
 * Hands out the backend that refuses each grab, on any platform.
 */
#include "hotkey/unavailablekeys.h"

std::unique_ptr<GlobalKeys> createGlobalKeys()
{
    return std::make_unique<UnavailableGlobalKeys>();
}
