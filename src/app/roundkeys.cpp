/*
 * Connects the player's global keys, and the commands that later starts send, to the round's
 * slots. The sequence takeOption returns suits the first connect, which reads an empty one as the
 * default combination. Trouble is told through the round's own signals: problem for a bad or
 * refused key, notice where the desktop can do the binding.
 */
#include "app/roundkeys.h"

#include "app/round.h"
#include "hotkey/globalkeys.h"
#include "hotkey/roundcommands.h"

#include <QKeySequence>
#include <QObject>

#include <cstring>

QString RoundKeys::takeOption(int &argc, char **argv)
{
    QString sequence;
    // Kept arguments move down in place: {finder, --hotkey, F9, -d} becomes {finder, -d} with argc
    // 2. When the option is repeated, the last value wins.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        // As the last argument the option has no value, so it stays in argv.
        if (std::strcmp(argv[i], option) == 0 && i + 1 < argc) {
            sequence = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return sequence;
}

void RoundKeys::connect(Round &round, GlobalKeys &keys, const QString &sequence)
{
    const QString text = sequence.isEmpty() ? QStringLiteral("Ctrl+Alt+F") : sequence;
    if (text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return;
    const QKeySequence parsed = QKeySequence::fromString(text, QKeySequence::PortableText);
    // The count is tested first, so parsed[0] is read only when it exists; "Ctrl+K, Ctrl+C" counts
    // two and is refused.
    if (parsed.count() != 1 || parsed[0].key() == Qt::Key_unknown) {
        emit round.problem(
            QObject::tr("%1 %2: not one key combination").arg(QLatin1String(option), text));
        return;
    }
    // Not a problem to stop the player at start: the desktop's own keyboard
    // settings can run the commands.
    const auto bindInstead = [&round](const QString &why) {
        emit round.notice(
            QObject::tr("%1: bind ostrel-finder --round in the desktop's keyboard settings "
                        "(README)")
                .arg(why));
    };
    if (!keys.available()) {
        QString why;
        // Called for the reason it puts in why; the result is not needed.
        keys.grab(parsed[0], &why);
        bindInstead(why);
        return;
    }
    const QKeyCombination play = parsed[0];
    // Shift added takes the rings away; a round key with Shift has no such twin.
    const bool hasClear = !(play.keyboardModifiers() & Qt::ShiftModifier);
    const QKeyCombination clear(play.keyboardModifiers() | Qt::ShiftModifier, play.key());
    keys.describe(play, QStringLiteral("round"),
                  QObject::tr("Ostrel Finder: capture, find and ring the finds"));
    if (hasClear)
        keys.describe(clear, QStringLiteral("clear-rings"),
                      QObject::tr("Ostrel Finder: take the rings away"));
    // Where the desktop binds the keys, its answer comes later.
    QObject::connect(&keys, &GlobalKeys::told, &round, &Round::notice);
    QObject::connect(&keys, &GlobalKeys::lost, &round, bindInstead);

    QString problem;
    // Both keys or neither: when the second grab fails, releaseAll gives back the first.
    if (!keys.grab(play, &problem) || (hasClear && !keys.grab(clear, &problem))) {
        keys.releaseAll();
        emit round.problem(problem);
        return;
    }
    QObject::connect(&keys, &GlobalKeys::pressed, &round, [&round, play](QKeyCombination key) {
        if (key == play)
            round.play();
        else
            round.clearFromGame();
    });
}

void RoundKeys::connect(Round &round, RoundCommands &commands)
{
    QString problem;
    if (!commands.listen(&problem)) {
        // A second finder, say, works as before without them: no box at start.
        emit round.notice(problem);
        return;
    }
    QObject::connect(&commands, &RoundCommands::asked, &round,
                     [&round](RoundCommands::Command command) {
                         // Unlike clearFromGame, removeRings leaves RingsOverReview standing, so
                         // the large window can return.
                         if (command == RoundCommands::Command::Round)
                             round.play();
                         else
                             round.removeRings();
                     });
}
