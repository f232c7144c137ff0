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
    // What `key` does, for a desktop that lists the keys programs asked it
    // for: `id` stays the same from start to start, `description` is the
    // player's. Where the finder takes its keys itself, nobody asks.
    virtual void describe(QKeyCombination key, const QString &id, const QString &description)
    {
        Q_UNUSED(key);
        Q_UNUSED(id);
        Q_UNUSED(description);
    }

signals:
    void pressed(QKeyCombination key);
    // Where the desktop binds the keys itself, after grab() has only asked:
    // one line on what the player got, or on the asking while the desktop
    // may ask the player first.
    void told(const QString &text);
    // The keys cannot be had after all: the desktop refused them, bound none
    // or ended them. `why` is one line.
    void lost(const QString &why);
};

// The session's backend: X11, Windows, the desktop portal's global
// shortcuts under Wayland, or one that always says it cannot.
std::unique_ptr<GlobalKeys> createGlobalKeys();
