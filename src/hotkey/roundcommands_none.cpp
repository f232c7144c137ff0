#include "hotkey/roundcommands.h"

// A build without local sockets: the platform's own global keys do the round.
bool RoundCommands::send(Command, QString *error)
{
    if (error)
        *error = tr("--round and --clear-rings are not available on this platform: use the "
                    "finder's keys");
    return false;
}

bool RoundCommands::listen(QString *)
{
    return true;
}
