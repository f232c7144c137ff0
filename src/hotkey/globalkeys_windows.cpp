/*
 * Takes desktop-wide keys with RegisterHotKey and turns their messages into pressed(). grab()
 * translates the Qt key and modifiers, registers them under a fresh id and stores the pair; the
 * native event filter later finds the key again by the id in WM_HOTKEY. The registrations belong
 * to the calling thread, so grabbing, releasing and the event loop must share one thread. The
 * application object must exist before the backend is created and outlive it.
 */
#include "hotkey/globalkeys.h"
#include "hotkey/keytext.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QHash>
#include <qt_windows.h>

namespace {

struct NamedKey
{
    Qt::Key key;
    UINT virtualKey;
};
constexpr NamedKey namedKeys[] = {
    {Qt::Key_Space, VK_SPACE},    {Qt::Key_Escape, VK_ESCAPE}, {Qt::Key_Tab, VK_TAB},
    {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Return, VK_RETURN}, {Qt::Key_Enter, VK_RETURN},
    {Qt::Key_Insert, VK_INSERT},  {Qt::Key_Delete, VK_DELETE}, {Qt::Key_Pause, VK_PAUSE},
    {Qt::Key_Print, VK_SNAPSHOT}, {Qt::Key_Home, VK_HOME},     {Qt::Key_End, VK_END},
    {Qt::Key_Left, VK_LEFT},      {Qt::Key_Up, VK_UP},         {Qt::Key_Right, VK_RIGHT},
    {Qt::Key_Down, VK_DOWN},      {Qt::Key_PageUp, VK_PRIOR},  {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_Menu, VK_APPS},
};

// The virtual key of a key Qt names, or 0. Printable characters count only
// where the layout gives them without Shift or AltGr.
UINT virtualKeyOf(Qt::Key key)
{
    // Qt's codes for these keys are the ASCII codes, and so are the virtual keys: Key_F and the F
    // key are both 0x46.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return UINT(key);
    // Windows has F1 to F24.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return UINT(VK_F1 + (key - Qt::Key_F1));
    if (key > Qt::Key_Space && key <= Qt::Key_AsciiTilde) {
        // The low byte is the virtual key, the high byte the Shift, Ctrl and Alt state needed. On
        // a US layout '!' gives 0x0131, so it is refused; -1 means the layout lacks the character.
        const SHORT scan = VkKeyScanW(WCHAR(key));
        return scan != -1 && (scan & 0xff00) == 0 ? UINT(scan & 0xff) : 0;
    }
    for (const NamedKey &named : namedKeys) {
        if (named.key == key)
            return named.virtualKey;
    }
    return 0;
}

UINT modifierFlags(Qt::KeyboardModifiers modifiers)
{
    UINT flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= MOD_SHIFT;
    if (modifiers & Qt::ControlModifier)
        flags |= MOD_CONTROL;
    if (modifiers & Qt::AltModifier)
        flags |= MOD_ALT;
    if (modifiers & Qt::MetaModifier)
        flags |= MOD_WIN;
    return flags;
}

// Hot keys registered for this thread, without a window: WM_HOTKEY arrives in
// the thread's queue, which Qt's event dispatcher shows to native filters.
class WindowsGlobalKeys : public GlobalKeys, public QAbstractNativeEventFilter
{
public:
    WindowsGlobalKeys() { QCoreApplication::instance()->installNativeEventFilter(this); }

    ~WindowsGlobalKeys() override
    {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        // Called here because releaseAll() is pure virtual in the base, whose destructor could not
        // reach this version.
        releaseAll();
    }

    bool grab(QKeyCombination key, QString *error) override
    {
        // Whatever remains, such as the keypad modifier, cannot be expressed in a registration, so
        // the key is refused rather than taken without it.
        const Qt::KeyboardModifiers other = key.keyboardModifiers()
            & ~(Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        const UINT virtualKey = virtualKeyOf(key.key());
        if (other || virtualKey == 0)
            return fail(error, tr("%1 has no equivalent on Windows").arg(keyText(key)));
        for (QKeyCombination held : std::as_const(keys)) {
            if (held == key)
                return true;
        }
        const int id = nextId;
        // MOD_NOREPEAT: a held key is one press, not many.
        if (!RegisterHotKey(nullptr, id, modifierFlags(key.keyboardModifiers()) | MOD_NOREPEAT,
                            virtualKey)) {
            // Read at once, before building the message can call into Windows and change it.
            const DWORD code = GetLastError();
            if (code == ERROR_HOTKEY_ALREADY_REGISTERED)
                return fail(error, tr("%1 is taken by another program").arg(keyText(key)));
            return fail(error,
                        tr("%1 could not be taken (Windows error %2)")
                            .arg(keyText(key))
                            .arg(qulonglong(code)));
        }
        // Only a success uses up an id: if 1 is registered and the next key is refused, 2 is tried
        // again for the one after. Ids are not reused after releaseAll().
        ++nextId;
        keys.insert(id, key);
        return true;
    }

    void releaseAll() override
    {
        for (auto held = keys.cbegin(); held != keys.cend(); ++held)
            UnregisterHotKey(nullptr, held.key());
        keys.clear();
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")
            return false;
        const auto *msg = static_cast<const MSG *>(message);
        if (msg->message != WM_HOTKEY)
            return false;
        // wParam carries the id given at registration; an id not in the table is left to others.
        const auto held = keys.constFind(int(msg->wParam));
        if (held == keys.cend())
            return false;
        emit pressed(held.value());
        // True ends the message here, so Qt does not handle it further.
        return true;
    }

private:
    static bool fail(QString *error, const QString &reason)
    {
        if (error)
            *error = reason;
        return false;
    }

    QHash<int, QKeyCombination> keys;
    // Ids an application may use lie between 0x0000 and 0xBFFF.
    int nextId = 1;
};

} // namespace

std::unique_ptr<GlobalKeys> createGlobalKeys()
{
    return std::make_unique<WindowsGlobalKeys>();
}
