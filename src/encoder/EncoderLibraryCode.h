#pragma once

#include "encoder/EncoderLibrarySettings.h"

#include <filesystem>
#include <string>
#include <vector>

// The code [EncoderLibrary] names (the library, the Wine loader, the Wine
// prefix), each resolved and checked as a safe path (common/SafePath.h):
// Option.ini is the service user's to write, so what it names is loaded
// only from where neither that user nor anyone else but root and the
// running user could have put it. When the site's data and log folders are
// apart from the program folder (the package's layout), nothing is loaded
// from inside them.
struct EncoderLibraryCode {
    struct Folders {
        std::filesystem::path Program;  // rvkhost and the default library
        std::filesystem::path Data;     // relative paths, the default Wine prefix
        std::filesystem::path Logs;
    };

    // Resolved paths, to be used as they are; empty where not set (Wine:
    // the default loader for the DLL's machine).
    std::filesystem::path Library;
    std::filesystem::path Wine;
    std::filesystem::path WinePrefix;
    // One line each, in Chinese with the English words after it; any line
    // means the library must not be used.
    std::vector<std::string> Problems;

    static EncoderLibraryCode Resolve(const EncoderLibrarySettings& settings, const Folders& folders);
};
