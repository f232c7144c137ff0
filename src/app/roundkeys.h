#pragma once

#include <QKeyCombination>
#include <QString>

class GlobalKeys;
class MainWindow;
class RoundCommands;

// The player's keys in the game: one for a round, the same with Shift added
// to take the rings away.
struct RoundKeys
{
    // Ctrl+Alt+F unless "--hotkey SEQUENCE" says otherwise; "--hotkey none"
    // turns them off.
    static constexpr const char *option = "--hotkey";

    // Takes "--hotkey SEQUENCE" out of the arguments, as the toolkit takes its
    // own, so that the window sees only what it reads. Empty when none was given.
    static QString takeOption(int &argc, char **argv);

    // Grabs the keys `sequence` names for `window` and connects them; a key
    // that cannot be had is reported by the window, whose buttons keep
    // working.
    // Where the platform has no global keys, says so in the status line
    // alone, with where the README tells how to bind the commands instead.
    static void connect(MainWindow &window, GlobalKeys &keys, const QString &sequence);

    // Takes "--round" and "--clear-rings" of later starts for `window`; when
    // another finder takes them, the window says so.
    static void connect(MainWindow &window, RoundCommands &commands);
};
