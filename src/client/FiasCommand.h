#pragma once

#include "common/DateTime.h"
#include "fias/FiasRecord.h"
#include "fias/FiasSettings.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One key record pmsclient's key-card mode sends, from its command line.
struct FiasKeyCommand {
    enum class Kind { New, Duplicate, OneShot, Delete, Read };

    Kind What = Kind::Read;
    std::string Room;       // empty for Read
    std::string Departure;  // YYMMDD; empty: the record carries no GD

    friend bool operator==(const FiasKeyCommand&, const FiasKeyCommand&) = default;
};

// What one run of "pmsclient fias" does. pmsclient plays the PMS's
// interface: it listens for lockgate in Client mode, or connects to
// lockgate in Server mode.
struct FiasCommand {
    bool Help = false;
    std::vector<FiasKeyCommand> Keys;

    bool Listen = true;
    std::string Host = "127.0.0.1";
    // Port 0 with Listen: any free port (printed, and written to PortFile).
    std::optional<std::uint16_t> Port;
    std::filesystem::path PortFile;

    std::optional<std::string> EncoderCode;  // KC
    std::string Workstation = "PMSCLIENT";   // WS
    std::string Guest;                       // GN
    std::string Reservation;                 // G#
    std::string DepartureTime;               // DT, HH:MM
    std::optional<FiasSettings::LinkCodePage> CodePage;

    std::chrono::milliseconds Timeout{60000};
    bool Verbose = false;
    bool Raw = false;
};

// Reads the arguments after "fias". Throws PmsUsageError.
FiasCommand ParseFiasCommand(const std::vector<std::string_view>& args);

// Fills in what the command line left out from the program folder's [Fias]
// settings: the port (listening, or connecting when lockgate is the
// server), the encoder code and the code page. Throws PmsUsageError when
// the port or the encoder code is still missing.
void ApplyFiasDefaults(FiasCommand& command, const FiasSettings& settings, const std::string& iniName);

// The record for one key command: KR, KD or KZ with the command's encoder,
// workstation, guest data and the time stamp DA/TI.
FiasRecord FiasKeyRecord(const FiasKeyCommand& key, const FiasCommand& command, DateTime now);

// The text of "pmsclient fias --help".
extern const char* const FiasUsage;
