#pragma once

#include "common/HealthCheck.h"
#include "console/DayTally.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/CardIssuer.h"
#include "fias/FiasDeskState.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the status page and the metrics show of the running server, taken
// at one moment.
struct ServerStatus {
    // "address:port" of the request listener; empty when it does not listen.
    std::string Listener;
    std::size_t ConnectionsOpen = 0;
    std::size_t ConnectionsRefusedOverCap = 0;
    std::size_t ConnectionsRefusedPeer = 0;
    std::size_t ConnectionsTimedOut = 0;
    bool FiasConfigured = false;
    bool FiasUp = false;
    std::string FiasPeer;  // "host:port" of the link's settings
    std::vector<FiasDeskState> FiasDesks;  // the desks the link routes to
    std::string EncoderMode;
    std::optional<bool> EncoderHostOk;  // nothing when the library runs in the program
    std::string EncoderHostDetail;
    std::optional<TEncoderState> Encoder;  // nothing without a door-lock driver
    DaySummary Today;
    bool RecordsKept = false;  // every issued card goes to the record store
    std::size_t RecordsPending = 0;
    std::size_t LogEntriesPending = 0;
    std::size_t LogEntriesLost = 0;
    std::string Version;
    std::chrono::seconds Uptime{0};
};

// The running server as the console sees it; the console reaches it only
// through this, so that tests can stand in for it.
class ConsoleBackend {
public:
    virtual ~ConsoleBackend() = default;
    virtual ServerStatus Status() const = 0;
    virtual std::vector<HealthCheck> Health() const = 0;
    // The administrator password, checked as the window checks it against
    // the one stored now: another program (lockgated --set-admin-password,
    // the window) may have changed it since start.
    virtual bool CheckPassword(std::string_view entered) const = 0;
    // A digest of the administrator password stored now, which changes with
    // every new password.
    virtual std::string PasswordStamp() const = 0;
    // A line in the daily log.
    virtual void Log(std::string_view line) const = 0;
    virtual std::filesystem::path LogFolder() const = 0;
    // The record store's file (Client.db); empty when there is none.
    virtual std::filesystem::path RecordStore() const = 0;
    // The door-lock driver the server and the test dialog use; nothing
    // when none is installed.
    virtual TBaseDoorlock* Doorlock() const = 0;
    // The card issuing rules over that driver, the store and the log.
    virtual TCardIssuer CardIssuer() const = 0;
    // The settings in force as "Section.Key=value" lines, secrets only as
    // "(set)" or "(not set)".
    virtual std::vector<std::string> SettingsLines() const = 0;
    // Stores a new administrator password as the window's dialog does;
    // why it could not be saved, or empty when it was.
    virtual std::string ChangePassword(std::string_view newPassword) const = 0;
};
