#pragma once

#include <QKeyCombination>
#include <QString>
#include <QStringView>

#include <optional>

// Keys as the desktop portal's shortcuts write them: the modifiers CTRL,
// ALT, SHIFT and LOGO, then the key's xkb keysym name, joined by "+", such
// as "CTRL+ALT+f". Letters are the lower-case keysyms, the key as it sits
// on the keyboard, so a desktop that reads the names strictly binds the
// same key as one that ignores their case.

// The trigger for `key`, or an empty string when it has no equivalent (a
// keypad key, a key without a keysym name here).
QString triggerOf(QKeyCombination key);

// The key a trigger names, the modifiers and names in any case; nothing
// for text in another form, such as a description the desktop wrote.
std::optional<QKeyCombination> keyOfTrigger(QStringView trigger);
