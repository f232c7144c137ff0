#pragma once

#include <QKeyCombination>
#include <QKeySequence>
#include <QString>

// The key as the player reads it in a message, e.g. "Ctrl+Alt+F".
inline QString keyText(QKeyCombination key)
{
    return QKeySequence(key).toString(QKeySequence::NativeText);
}
