#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The round asked for by a later start of the finder: "ostrel-finder
// --round" and "--clear-rings" hand their command to the finder this user
// runs and end at once, so the player can bind them to keys in the
// desktop's own keyboard settings where no program may take a key for
// itself (Wayland).
class RoundCommands : public QObject
{
    Q_OBJECT

public:
    enum class Command { Round, ClearRings };

    using QObject::QObject;

    // The command the arguments ask for, if any: "--round" or "--clear-rings".
    static std::optional<Command> commandOf(int argc, char **argv);
    // Hands `command` to the running finder. False, with one line in `error`,
    // when none runs or it does not answer.
    static bool send(Command command, QString *error);
    // send() for main(), before any application object: the exit status,
    // and the line on standard error when it fails.
    static int sendFromCommandLine(Command command);

    // Takes the commands of this user's later starts. False, with one line in
    // `error`, when another finder takes them already or the platform cannot.
    bool listen(QString *error);

signals:
    void asked(RoundCommands::Command command);
};
