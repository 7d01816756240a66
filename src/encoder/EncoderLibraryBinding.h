#pragma once

#include "encoder/EncoderLibrary.h"
#include "encoder/EncoderLibrarySettings.h"
#include "encoder/HostedEncoderLibrary.h"

#include <filesystem>
#include <memory>

class WineServer;

// The encoder library as [EncoderLibrary] chooses it, with what it needs
// while the program runs (the host process, Wine's server). One per
// process; the drivers that use it must go before it.
class EncoderLibraryBinding {
public:
    struct Folders {
        std::filesystem::path Program;  // rvkhost and the default library
        std::filesystem::path Data;     // relative library paths, the Wine prefix
        std::filesystem::path Logs;     // the host's error output
    };

    static constexpr const char* HostErrorFileName = "encoder-host.log";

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
};
