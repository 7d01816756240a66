#pragma once

#include "client/PmsErrors.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TSysOption;

// The interface kind a command talks to; it picks the default port.
enum class PmsServerKind { Doorlock, Police, Member, Hand };

// What one run of pmsclient does, read from its command line.
struct PmsCommand {
    bool Help = false;
    std::string Name;
    PmsServerKind Kind = PmsServerKind::Doorlock;
    // The request text without its NUL; empty for "send", which reads
    // RequestFile instead.
    std::string Request;
    std::filesystem::path RequestFile;

    std::string Host = "127.0.0.1";
    std::optional<std::uint16_t> Port;
    std::chrono::milliseconds Timeout{5000};
    int Repeat = 1;
    bool Raw = false;
};

// Reads the arguments after the program name. Throws PmsUsageError.
// readSecret gives a secret the command line names as "-" (a card password
// kept out of the process list); without it "-" is refused.
PmsCommand ParsePmsCommand(const std::vector<std::string_view>& args,
                           const std::function<std::string()>& readSecret = {});

// The port of the kind in the settings (Option.ini of the program folder,
// or the defaults when there is none). Throws PmsUsageError for a value
// that is no TCP port.
std::uint16_t DefaultPort(PmsServerKind kind, const TSysOption& options);

// The text of --help.
extern const char* const PmsUsage;
