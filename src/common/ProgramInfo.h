#pragma once

#include "common/Version.h"

#include <cstdio>
#include <optional>
#include <string_view>

// Answers "--help" (the usage) or "--version" (the program's name and the
// project's version) given as the program's first argument, on standard
// output; the exit code then, nothing for any other command line. Called
// first in main, so that asking creates, opens and starts nothing.
inline std::optional<int> AnswerHelpOrVersion(int argc, char** argv, const char* program, const char* usage)
{
    if (argc < 2)
        return std::nullopt;
    const std::string_view argument = argv[1];
    if (argument == "--help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argument == "--version") {
        std::printf("%s %s\n", program, LockgateVersion);
        return 0;
    }
    return std::nullopt;
}
