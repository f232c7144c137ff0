/*
 * Answers command-line requests that need no window and exits; otherwise builds the window, then
 * ties global keys and outside commands to its round before the event loop starts.
 */
#include "app/mainwindow.h"
#include "app/roundkeys.h"
#include "app/startoptions.h"
#include "files/savefile.h"
#include "hotkey/globalkeys.h"
#include "hotkey/roundcommands.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    if (const std::optional<int> code
        = startoptions::answerWithoutWindow(argc, argv, OSTREL_VERSION))
        return *code;
    if (const std::optional<RoundCommands::Command> command = RoundCommands::commandOf(argc, argv))
        return RoundCommands::sendFromCommandLine(*command);
    QApplication application(argc, argv);
    // A file size limit fails a save with "File too large" instead of ending the finder.
    files::ignoreFileSizeSignal();
    QIcon icon;
    for (int size : {OSTREL_ICON_SIZES})
        icon.addFile(QStringLiteral(":/icons/ostrel-finder-%1.png").arg(size), QSize(size, size));
    application.setWindowIcon(icon);
    const QString hotKey = RoundKeys::takeOption(argc, argv);
    // Debug mode needs -d as argv[1], once QApplication has removed Qt's own options; without a
    // readable background the constructor blocks in a message box.
    MainWindow window(argc, argv);
    window.show();
    // Declared after the window, so the keys are destroyed before the round they drive.
    const std::unique_ptr<GlobalKeys> keys = createGlobalKeys();
    RoundKeys::connect(window.round(), *keys, hotKey);
    RoundCommands commands;
    RoundKeys::connect(window.round(), commands);
    return application.exec();
}
