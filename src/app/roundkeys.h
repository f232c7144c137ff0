#pragma once

#include <QKeyCombination>
#include <QString>

class GlobalKeys;
class Round;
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

    // Grabs the keys `sequence` names for `round` and connects them; a key
    // that cannot be had is reported as the round's problem, and the
    // window's buttons keep working.
    // Where the platform has no global keys, says so as a notice alone, with
    // where the README tells how to bind the commands instead.
    static void connect(Round &round, GlobalKeys &keys, const QString &sequence);

    // Takes "--round" and "--clear-rings" of later starts for `round`; when
    // another finder takes them, that is the round's problem.
    static void connect(Round &round, RoundCommands &commands);
};
