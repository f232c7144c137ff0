/*
 * Fetches the whole keyboard mapping from the server, waiting for the reply, and scans it for the
 * lowest matching keycode. A failed request gives 0, just as a missing keysym does.
 */
#include "hotkey/keycodes_x11.h"

#include <cstdlib>

xcb_keycode_t keycodeOf(xcb_connection_t *connection, xcb_keysym_t keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *mapping = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr);
    if (!mapping)
        return 0;
    const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    const int perKey = mapping->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    for (int index = 0; index < count && perKey > 0; ++index) {
        // Each keycode has a row of perKey symbols, the unshifted one first. With perKey 7 and
        // min_keycode 8, index 30 reads symbols[210] and stands for keycode 38.
        if (symbols[index * perKey] == keysym) {
            found = xcb_keycode_t(setup->min_keycode + index);
            break;
        }
    }
    std::free(mapping);
    return found;
}
