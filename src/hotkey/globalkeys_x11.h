#pragma once

#include "hotkey/globalkeys.h"

#include <xcb/xcb.h>

// Passive grabs on the root windows of the toolkit's `connection`, read
// from its event stream.
std::unique_ptr<GlobalKeys> createX11GlobalKeys(xcb_connection_t *connection);
