#pragma once

#include <QKeyCombination>
#include <QObject>
#include <QString>
#include <memory>

// Keys that reach the finder while another program (the game) has the focus.
class GlobalKeys : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~GlobalKeys() override = default;

    // Takes `key` for the whole desktop. False, with one readable line in `error`, when another
    // program holds it, the platform has no global keys (Wayland, offscreen), or the key has no
    // equivalent there.
    virtual bool grab(QKeyCombination key, QString *error) = 0;
    // Gives every grabbed key back (also done by the destructor).
    virtual void releaseAll() = 0;
    // False where the platform has no global keys at all.
    virtual bool available() const { return true; }

signals:
    void pressed(QKeyCombination key);
};

// The platform's backend, chosen in CMake: X11, Windows, or one that always says it cannot.
std::unique_ptr<GlobalKeys> createGlobalKeys();
