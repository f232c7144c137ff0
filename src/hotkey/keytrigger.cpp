/*
 * Translates between Qt key combinations and portal trigger text, in both directions, from one
 * pair of tables. triggerOf() writes the modifiers in table order and then the name from
 * keyName(); keyOfTrigger() splits the text at "+", looks up all parts but the last as modifiers
 * and gives the last to keyNamed(). Text made by triggerOf() reads back as the same combination,
 * so a change to one direction needs the same change in the other.
 */
#include "hotkey/keytrigger.h"

#include <QList>

namespace {

struct NamedKey
{
    Qt::Key key;
    const char *name;
};
// xkb's names of the keys that are no letter, digit or function key.
constexpr NamedKey namedKeys[] = {
    {Qt::Key_Escape, "Escape"},
    {Qt::Key_Tab, "Tab"},
    {Qt::Key_Backspace, "BackSpace"},
    {Qt::Key_Return, "Return"},
    {Qt::Key_Enter, "KP_Enter"},
    {Qt::Key_Insert, "Insert"},
    {Qt::Key_Delete, "Delete"},
    {Qt::Key_Pause, "Pause"},
    {Qt::Key_Print, "Print"},
    {Qt::Key_Home, "Home"},
    {Qt::Key_End, "End"},
    {Qt::Key_Left, "Left"},
    {Qt::Key_Up, "Up"},
    {Qt::Key_Right, "Right"},
    {Qt::Key_Down, "Down"},
    {Qt::Key_PageUp, "Prior"},
    {Qt::Key_PageDown, "Next"},
    {Qt::Key_Menu, "Menu"},
    {Qt::Key_Space, "space"},
    {Qt::Key_Exclam, "exclam"},
    {Qt::Key_QuoteDbl, "quotedbl"},
    {Qt::Key_NumberSign, "numbersign"},
    {Qt::Key_Dollar, "dollar"},
    {Qt::Key_Percent, "percent"},
    {Qt::Key_Ampersand, "ampersand"},
    {Qt::Key_Apostrophe, "apostrophe"},
    {Qt::Key_ParenLeft, "parenleft"},
    {Qt::Key_ParenRight, "parenright"},
    {Qt::Key_Asterisk, "asterisk"},
    {Qt::Key_Plus, "plus"},
    {Qt::Key_Comma, "comma"},
    {Qt::Key_Minus, "minus"},
    {Qt::Key_Period, "period"},
    {Qt::Key_Slash, "slash"},
    {Qt::Key_Colon, "colon"},
    {Qt::Key_Semicolon, "semicolon"},
    {Qt::Key_Less, "less"},
    {Qt::Key_Equal, "equal"},
    {Qt::Key_Greater, "greater"},
    {Qt::Key_Question, "question"},
    {Qt::Key_At, "at"},
    {Qt::Key_BracketLeft, "bracketleft"},
    {Qt::Key_Backslash, "backslash"},
    {Qt::Key_BracketRight, "bracketright"},
    {Qt::Key_AsciiCircum, "asciicircum"},
    {Qt::Key_Underscore, "underscore"},
    {Qt::Key_QuoteLeft, "grave"},
    {Qt::Key_BraceLeft, "braceleft"},
    {Qt::Key_Bar, "bar"},
    {Qt::Key_BraceRight, "braceright"},
    {Qt::Key_AsciiTilde, "asciitilde"},
};

struct NamedModifier
{
    Qt::KeyboardModifier modifier;
    const char *name;
};
// In the order a desktop writes them.
constexpr NamedModifier namedModifiers[] = {
    {Qt::ControlModifier, "CTRL"},
    {Qt::AltModifier, "ALT"},
    {Qt::ShiftModifier, "SHIFT"},
    {Qt::MetaModifier, "LOGO"},
};

QString keyName(Qt::Key key)
{
    // Qt numbers these keys in sequence, so the offset gives the character: Key_F is five after
    // Key_A and becomes "f".
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(u'a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar(u'0' + (key - Qt::Key_0)));
    // Counted from one: Key_F12 is Key_F1 + 11, so 11 + 1 gives "F12".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    for (const NamedKey &named : namedKeys) {
        if (named.key == key)
            return QLatin1String(named.name);
    }
    // An empty name is how triggerOf() learns that the key has no trigger.
    return {};
}

std::optional<Qt::Key> keyNamed(QStringView name)
{
    // An empty name, as after a trailing "+", gets 0 here and then fails the tests below, so
    // name[0] is not read out of range.
    const char16_t lower = name.isEmpty() ? 0 : name[0].toLower().unicode();
    if (name.size() == 1 && lower >= u'a' && lower <= u'z')
        return Qt::Key(Qt::Key_A + (lower - u'a'));
    if (name.size() == 1 && name[0] >= u'0' && name[0] <= u'9')
        return Qt::Key(Qt::Key_0 + (name[0].unicode() - u'0'));
    // At least two characters, so that a lone "f" stays the letter key matched above.
    if (name.size() >= 2 && (name[0] == u'F' || name[0] == u'f')) {
        bool number = false;
        const int function = name.mid(1).toInt(&number);
        // Refusing a leading zero keeps one spelling for each key: "F5" is read, "F05" is not. The
        // upper bound keeps the sum within Qt's function keys.
        if (number && function >= 1 && function <= 35 && name[1] != u'0')
            return Qt::Key(Qt::Key_F1 + function - 1);
    }
    for (const NamedKey &named : namedKeys) {
        if (name.compare(QLatin1String(named.name), Qt::CaseInsensitive) == 0)
            return named.key;
    }
    return std::nullopt;
}

} // namespace

QString triggerOf(QKeyCombination key)
{
    Qt::KeyboardModifiers left = key.keyboardModifiers();
    QStringList parts;
    for (const NamedModifier &named : namedModifiers) {
        if (left & named.modifier)
            parts << QLatin1String(named.name);
        // Takes each modifier that could be written out of the set, so what remains after the loop
        // is what a trigger cannot express, such as the keypad modifier.
        left &= ~named.modifier;
    }
    const QString name = keyName(key.key());
    // Fails as a whole rather than dropping the modifier, which would name a different key
    // combination.
    if (left || name.isEmpty())
        return {};
    parts << name;
    return parts.join(QLatin1Char('+'));
}

std::optional<QKeyCombination> keyOfTrigger(QStringView trigger)
{
    // The plus key is spelled "plus", so "+" is only a separator. Empty text still splits into one
    // empty part, which keeps last() below valid.
    const QList<QStringView> parts = trigger.split(u'+');
    Qt::KeyboardModifiers modifiers;
    // Stops before the last part, which is the key: "CTRL+ALT+f" gives two modifiers here and
    // leaves "f". A repeated modifier sets the same bit again.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        bool known = false;
        for (const NamedModifier &named : namedModifiers) {
            if (parts[i].compare(QLatin1String(named.name), Qt::CaseInsensitive) == 0) {
                modifiers |= named.modifier;
                known = true;
            }
        }
        if (!known)
            return std::nullopt;
    }
    const std::optional<Qt::Key> key = keyNamed(parts.last());
    if (!key)
        return std::nullopt;
    return QKeyCombination(modifiers, *key);
}
