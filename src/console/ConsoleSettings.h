#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class IniFile;

// The web console's settings, section [Console] of Option.ini. Read once at
// start-up and set by hand; the console is off unless Port is set, so a
// site without the section runs as before.
struct ConsoleSettings {
    // The address to listen on: loopback unless HTTPS is set up, since the
    // console takes the administrator password.
    std::string ListenAddress = "127.0.0.1";
    // 0: the console is off.
    std::uint16_t Port = 0;
    // PEM files for HTTPS, relative paths taken from the data folder; both
    // or neither.
    std::filesystem::path Certificate;
    std::filesystem::path PrivateKey;
    // The name the administrators reach the console by, when it is neither
    // a loopback name nor the listening address (a request that names any
    // other host is refused).
    std::string HostName;

    // What was wrong with the section, one line each, for the log and the
    // operator. When there is any, Port is 0: the console does not start
    // with settings it cannot use safely.
    std::vector<std::string> Problems;

    bool Enabled() const { return Port != 0; }
    bool UsesHttps() const { return !Certificate.empty(); }

    // ListenAddress, Port, Certificate, PrivateKey, HostName.
    static ConsoleSettings Load(const IniFile& ini, const std::filesystem::path& dataFolder);
};

// Why the HTTPS private key may not be used, when others can read or change
// it (a key others can read is a key others may already have): the console
// refuses to start with it, and lockgated --check fails on it, with the
// same words. Nothing when it is the owner's alone or cannot be reached
// (reading it then fails with its own message).
std::optional<std::string> PrivateKeyOpenToOthers(const std::filesystem::path& key);
