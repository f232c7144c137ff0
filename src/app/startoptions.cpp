/*
 * Decides from the raw arguments alone whether the start ends with a printed answer. The scan
 * walks argv once and asks takesValue about each argument it reaches, so that an option's value is
 * stepped over and not mistaken for a request. Nothing in argv is changed.
 */
#include "app/startoptions.h"

#include "app/roundkeys.h"

#include <cstdio>
#include <cstring>

namespace startoptions {

namespace {

// The toolkit's options that take a value, as QGuiApplication and
// QApplication read them.
const char *const valueOptions[] = {"-platform",
                                    "-platformpluginpath",
                                    "-platformtheme",
                                    "-plugin",
                                    "-qwindowgeometry",
                                    "-qwindowicon",
                                    "-qwindowtitle",
                                    "-style",
                                    "-stylesheet",
                                    "-display",
                                    "-geometry",
                                    "-title",
                                    "-name",
                                    "-session",
                                    "-qmljsdebugger"};

bool takesValue(const char *argument)
{
    // Compared before a dash is dropped, so the hot key option matches only in its exact spelling
    // with two dashes.
    if (std::strcmp(argument, RoundKeys::option) == 0)
        return true;
    // The toolkit reads its options with one dash or two.
    if (argument[0] == '-' && argument[1] == '-')
        ++argument;
    // "--platform" has become "-platform" here and matches. Whole strings are compared, so
    // "-style=fusion" does not match and the argument after it is still read as an option.
    for (const char *option : valueOptions)
        if (std::strcmp(argument, option) == 0)
            return true;
    return false;
}

// The default Ctrl+Alt+F and the option's name are written out by hand here, while RoundKeys holds
// its own; a change there needs one here too.
const char help[]
    = "Usage: ostrel-finder [-d] [--hotkey SEQUENCE] [-qwindowgeometry +X+Y] [Qt options]\n"
      "       ostrel-finder --round | --clear-rings\n"
      "Finds collectibles on the game map: captures the desktop, compares the capture\n"
      "with background.png in the working folder, circles every compact cluster of\n"
      "greenish difference, shows how many it found and writes their desktop\n"
      "coordinates to results.dat.\n"
      "\n"
      "Options:\n"
      "  -d                     Debug mode: \"Load Screen\" reads screen.png, and every\n"
      "                         \"Find Objects\" shows the difference picture and writes\n"
      "                         ostrel.png and current.png. Only as the first argument.\n"
      "  --hotkey SEQUENCE      The global key for a round from the game (default\n"
      "                         Ctrl+Alt+F; with Shift added it takes the rings away);\n"
      "                         \"none\" for none.\n"
      "  --round                Tells the running finder to do a round, as its global\n"
      "                         key does, and exits at once: for a key of the\n"
      "                         desktop's own keyboard settings.\n"
      "  --clear-rings          Tells the running finder to take the rings away.\n"
      "  -qwindowgeometry +X+Y  Qt's option to start the window at a fixed place, in\n"
      "                         device-independent pixels: desktop pixels divided by\n"
      "                         the scale factor (QT_SCALE_FACTOR).\n"
      "  -h, --help             Displays this help.\n"
      "  -v, --version          Displays version information.\n"
      "\n"
      "Exit status: 0 once the window is closed; other than 0 when the finder cannot\n"
      "start, for example without a display.\n";

} // namespace

// The first request wins: "-v --help" prints the version alone.
std::optional<int> answerWithoutWindow(int argc, char **argv, const char *version)
{
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (takesValue(argument)) {
            // With "--hotkey --help" the second word is the key's value, so no help is printed.
            // For an option that comes last, this steps past argc and ends the loop.
            ++i;
        } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            std::fputs(help, stdout);
            return 0;
        } else if (std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-v") == 0) {
            std::printf("ostrel-finder %s\n", version);
            return 0;
        }
    }
    // No value means that the start goes on, which differs from 0, the exit code after an answer.
    return std::nullopt;
}

} // namespace startoptions
