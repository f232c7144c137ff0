/*
 * Turns a Qt key combination into an X keycode and modifier mask, grabs it on the root window of
 * each screen, and reports presses through pressed(). grab() records a key in the list of grabs
 * only once the server has accepted all its variants; nativeEventFilter() matches key presses sent
 * to a root against that list, and releaseAll() gives back what it holds. The constructor installs
 * the filter on the application object, which must therefore exist before this object and outlive
 * it.
 */
#include "hotkey/globalkeys_x11.h"

#include "hotkey/keycodes_x11.h"
#include "hotkey/keytext.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QList>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace {

using Keysym = quint32;
constexpr Keysym noSymbol = 0;

struct NamedKey
{
    Qt::Key key;
    Keysym symbol;
};
constexpr NamedKey namedKeys[] = {
    {Qt::Key_Escape, XK_Escape}, {Qt::Key_Tab, XK_Tab},        {Qt::Key_Backspace, XK_BackSpace},
    {Qt::Key_Return, XK_Return}, {Qt::Key_Enter, XK_KP_Enter}, {Qt::Key_Insert, XK_Insert},
    {Qt::Key_Delete, XK_Delete}, {Qt::Key_Pause, XK_Pause},    {Qt::Key_Print, XK_Print},
    {Qt::Key_Home, XK_Home},     {Qt::Key_End, XK_End},        {Qt::Key_Left, XK_Left},
    {Qt::Key_Up, XK_Up},         {Qt::Key_Right, XK_Right},    {Qt::Key_Down, XK_Down},
    {Qt::Key_PageUp, XK_Prior},  {Qt::Key_PageDown, XK_Next},  {Qt::Key_Menu, XK_Menu},
};

// The X keysym of a key Qt names, or noSymbol. Latin-1 keysyms equal their
// character codes, with letters in lower case as they sit on the key.
Keysym keysymOf(Qt::Key key)
{
    // Key_F is five past Key_A, so it gives XK_a + 5, which is XK_f.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return Keysym(XK_a + (key - Qt::Key_A));
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return Keysym(key);
    // Both sets number the function keys in one run: Key_F5 gives XK_F1 + 4, which is XK_F5.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return Keysym(XK_F1 + (key - Qt::Key_F1));
    for (const NamedKey &named : namedKeys) {
        if (named.key == key)
            return named.symbol;
    }
    return noSymbol;
}

// NumLock (Mod2) and CapsLock must not stop the key, so each is grabbed with
// and without them.
constexpr uint16_t lockMasks[]
    = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr uint16_t usedMasks
    = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

class X11GlobalKeys : public GlobalKeys, public QAbstractNativeEventFilter
{
public:
    explicit X11GlobalKeys(xcb_connection_t *connection) : connection(connection)
    {
        for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem;
             xcb_screen_next(&screens))
            roots.append(screens.data->root);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~X11GlobalKeys() override
    {
        // The filter goes first, so no event reaches an object being torn down. The ungrabs after
        // it still need an open connection.
        QCoreApplication::instance()->removeNativeEventFilter(this);
        releaseAll();
    }

    bool grab(QKeyCombination key, QString *error) override
    {
        // A modifier outside these four, such as the keypad's, has no bit in modifierMask().
        // Ignoring it would grab a different combination from the one asked for, so the key is
        // refused.
        const Qt::KeyboardModifiers other = key.keyboardModifiers()
            & ~(Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        const Keysym keysym = keysymOf(key.key());
        if (other || keysym == noSymbol)
            return fail(error, tr("%1 has no equivalent on X11").arg(keyText(key)));
        const xcb_keycode_t keycode = keycodeOf(connection, keysym);
        if (keycode == 0)
            return fail(error, tr("%1 has no key of its own on this keyboard").arg(keyText(key)));
        const Grab wanted{key, keycode, modifierMask(key.keyboardModifiers())};
        // Compared as the server sees them, by keycode and mask, since two Qt keys may end up on
        // the same physical key. The first one stays in the list and is the one pressed() reports.
        for (const Grab &held : grabs) {
            if (held.keycode == wanted.keycode && held.modifiers == wanted.modifiers)
                return true;
        }

        // Not owner events: the press goes to the root even while a window of
        // ours has the focus, and the filter looks for it only there.
        QList<xcb_void_cookie_t> cookies;
        // Four lock variants for each root: two screens make eight requests. All are sent before
        // the first answer is awaited, which saves a round trip for each.
        for (xcb_window_t root : roots) {
            for (uint16_t lock : lockMasks)
                cookies.append(xcb_grab_key_checked(connection, false, root,
                                                    wanted.modifiers | lock, keycode,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        uint8_t errorCode = 0;
        // Goes through every cookie even after an error, because each error reply is allocated
        // separately and must be freed. Only the first code is kept for the message.
        for (xcb_void_cookie_t cookie : cookies) {
            if (xcb_generic_error_t *reply = xcb_request_check(connection, cookie)) {
                if (errorCode == 0)
                    errorCode = reply->error_code;
                std::free(reply);
            }
        }
        if (errorCode != 0) {
            // A refused key holds none of its variants.
            ungrab(wanted);
            if (errorCode == XCB_ACCESS)
                return fail(error, tr("%1 is taken by another program").arg(keyText(key)));
            return fail(error,
                        tr("%1 could not be taken (X error %2)").arg(keyText(key)).arg(errorCode));
        }
        grabs.append(wanted);
        return true;
    }

    void releaseAll() override
    {
        for (const Grab &held : grabs)
            ungrab(held);
        grabs.clear();
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t" || grabs.isEmpty())
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The top bit only marks an event that another client sent, so it is masked off before the
        // type is compared.
        const uint8_t type = event->response_type & ~0x80;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return false;
        // Press and release events share one layout.
        const auto *keyEvent = static_cast<const xcb_key_press_event_t *>(message);
        // Key events for the application's own windows are left to Qt.
        if (!roots.contains(keyEvent->event))
            return false;
        if (type == XCB_KEY_RELEASE) {
            // Kept for the next press to be compared with: a release of keycode 41 at time 5000
            // followed by its press at 5000 is a repeat and is swallowed, while a press at 5090 is
            // a new one.
            lastRelease = {keyEvent->detail, keyEvent->time};
            return false;
        }
        // A held key repeats as a release and a press with the same time.
        if (lastRelease.keycode == keyEvent->detail && lastRelease.time == keyEvent->time)
            return true;
        // The state also carries locks and mouse buttons, which must not spoil the match. Ctrl+Alt
        // with NumLock on arrives as 0x1C, and masking with 0x4D leaves 0x0C, the value that
        // grab() stored.
        const uint16_t modifiers = keyEvent->state & usedMasks;
        for (const Grab &held : grabs) {
            if (held.keycode == keyEvent->detail && held.modifiers == modifiers) {
                emit pressed(held.key);
                return true;
            }
        }
        return false;
    }

private:
    struct Grab
    {
        QKeyCombination key;
        xcb_keycode_t keycode;
        uint16_t modifiers;
    };
    // Keycode 0 belongs to no key, since X keycodes start at 8, so the very first press is never
    // taken for a repeat.
    struct Release
    {
        xcb_keycode_t keycode = 0;
        xcb_timestamp_t time = 0;
    };

    // Must yield only bits that are in usedMasks, or the filter could never match the stored
    // value.
    static uint16_t modifierMask(Qt::KeyboardModifiers modifiers)
    {
        uint16_t mask = 0;
        if (modifiers & Qt::ShiftModifier)
            mask |= XCB_MOD_MASK_SHIFT;
        if (modifiers & Qt::ControlModifier)
            mask |= XCB_MOD_MASK_CONTROL;
        if (modifiers & Qt::AltModifier)
            mask |= XCB_MOD_MASK_1;
        if (modifiers & Qt::MetaModifier)
            mask |= XCB_MOD_MASK_4;
        return mask;
    }

    static bool fail(QString *error, const QString &reason)
    {
        if (error)
            *error = reason;
        return false;
    }

    void ungrab(const Grab &held)
    {
        for (xcb_window_t root : roots) {
            for (uint16_t lock : lockMasks)
                xcb_ungrab_key(connection, held.keycode, root, held.modifiers | lock);
        }
        // Ungrab requests are sent unchecked, so nothing waits for an answer and pushes them out;
        // without the flush they could sit in the buffer while the keys stay taken.
        xcb_flush(connection);
    }

    // Borrowed from the caller and not closed here.
    xcb_connection_t *connection;
    QList<xcb_window_t> roots;
    QList<Grab> grabs;
    Release lastRelease;
};

} // namespace

std::unique_ptr<GlobalKeys> createX11GlobalKeys(xcb_connection_t *connection)
{
    return std::make_unique<X11GlobalKeys>(connection);
}
