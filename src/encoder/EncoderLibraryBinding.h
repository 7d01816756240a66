#pragma once

#include "encoder/EncoderLibrary.h"
#include "encoder/EncoderLibrarySettings.h"
#include "encoder/HostedEncoderLibrary.h"

#include <filesystem>
#include <memory>

class LoadedEncoderLibrary;
class WineServer;

// The encoder library as [EncoderLibrary] chooses it, with what it needs
// while the program runs (the host process, Wine's server). One per
// process; the drivers that use it must go before it. In InProcess mode
// the library is loaded here, at start; in the other modes nothing of it
// is mapped into the program. Code is taken only from safe paths
// (EncoderLibraryCode).
class EncoderLibraryBinding {
public:
    struct Folders {
        std::filesystem::path Program;  // rvkhost and the default library
        std::filesystem::path Data;     // relative library paths, the Wine prefix
        std::filesystem::path Logs;     // the host's error output
    };

    static constexpr const char* HostErrorFileName = "encoder-host.log";

    // Throws std::runtime_error (the reason, for the log and the operator)
    // when the InProcess library cannot be loaded or is not on a safe path.
    EncoderLibraryBinding(const EncoderLibrarySettings& settings, const Folders& folders,
                          HostedEncoderLibrary::Log log);
    ~EncoderLibraryBinding();
    EncoderLibraryBinding(const EncoderLibraryBinding&) = delete;
    EncoderLibraryBinding& operator=(const EncoderLibraryBinding&) = delete;

    EncoderLibrary& Library();

private:
    // Declared first: ended after the host that runs under it.
    std::unique_ptr<WineServer> wine_;
    std::unique_ptr<HostedEncoderLibrary> hosted_;
    std::unique_ptr<LoadedEncoderLibrary> loaded_;
};
