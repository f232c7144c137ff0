#pragma once

#include <xcb/xcb.h>

// The key that gives `keysym` without Shift or another level, or 0: how the
// X11 backend finds the key it grabs, and how the hot-key test's other
// client finds the keys it takes, so both mean the same key.
xcb_keycode_t keycodeOf(xcb_connection_t *connection, xcb_keysym_t keysym);
