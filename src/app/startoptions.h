#pragma once

#include <optional>

// What the finder answers before any window or display: its help and its
// version, as ostrel-detect does.
namespace startoptions {

// Prints the help for "--help" or "-h", the version for "--version" or
// "-v", and returns the exit code; nothing when the finder is to start.
// Option values (a toolkit option's, the hot key's) are not taken for
// options.
std::optional<int> answerWithoutWindow(int argc, char **argv, const char *version);

} // namespace startoptions
