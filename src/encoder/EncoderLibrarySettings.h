#pragma once

#include <chrono>
#include <string>
#include <vector>

class IniFile;

// How the encoder library is reached, section [EncoderLibrary] of
// Option.ini. Read once at start-up and set by hand; a site without the
// section runs the library in this process as before.
struct EncoderLibrarySettings {
    // InProcess: the library linked into the program. Process: the library
    // in a host process of its own (rvkhost), which is ended and started
    // again when a call crashes or hangs. Wine: a Windows DLL in the
    // Windows host under Wine.
    enum class LibraryMode { InProcess, Process, Wine };

    LibraryMode Mode = LibraryMode::InProcess;
    // The library's path; relative paths are taken from the data folder.
    // Empty: librvk7400.so beside the program (Wine needs a .dll).
    std::string Library;
    // A call that does not return within this time fails, and its host
    // process is ended.
    std::chrono::seconds CallTimeout{60};
    // The Wine prefix; empty: the folder "wine" in the data folder.
    std::string WinePrefix;
    // The Wine loader; empty: /usr/lib/wine/wine64 for a 64-bit DLL,
    // /usr/lib/wine/wine for a 32-bit one.
    std::string Wine;

    // What was wrong with the section, one line each. When there is any,
    // the library is not used at all: every card operation fails and says
    // why, rather than falling back to another library.
    std::vector<std::string> Problems;

    // Mode=InProcess|Process|Wine (any letter case), Library,
    // CallTimeoutSeconds, WinePrefix, Wine.
    static EncoderLibrarySettings Load(const IniFile& ini);
};

// "InProcess", "Process" or "Wine".
const char* ModeName(EncoderLibrarySettings::LibraryMode mode);
