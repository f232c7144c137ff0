/*
 * Finds a round command among the program's arguments and sends it from a short-lived process,
 * turning the result into an exit status.
 */
#include "hotkey/roundcommands.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

std::optional<RoundCommands::Command> RoundCommands::commandOf(int argc, char **argv)
{
    // Skips the program's name; the first match wins and other arguments are passed over.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--round") == 0)
            return Command::Round;
        if (std::strcmp(argv[i], "--clear-rings") == 0)
            return Command::ClearRings;
    }
    return std::nullopt;
}

int RoundCommands::sendFromCommandLine(Command command)
{
    // The socket's notifiers need an application; none of the window's.
    int argc = 1;
    // A writable array, because QCoreApplication takes non-const argument strings.
    char name[] = "ostrel-finder";
    char *argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QString error;
    if (send(command, &error))
        return 0;
    std::fprintf(stderr, "ostrel-finder: %s\n", qPrintable(error));
    return 1;
}
