#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class IniFile;

// The host's own settings in Option.ini. Loaded once at start-up; of all
// fields only Password changes while the program runs (on the UI thread,
// and on the console's threads by ReloadPassword), so listener threads read
// the others without a lock. Password is read and replaced only under a
// lock of its own, by the members below; they may be called from any thread.
class TSysOption {
public:
    // defaultPassword: the installation's default administrator password,
    // used when Option.ini has none.
    TSysOption(std::filesystem::path iniFileName, std::string defaultPassword);

    std::int32_t DoorlockPortNo = 8886;
    std::int32_t HandPortNo = 8886;
    bool UseNativeDoorlockDb = false;
    bool SaveDoorlockRecord = false;
    std::int32_t PolicePortNo = 8885;
    std::int32_t MemberPortNo = 8883;
    std::int32_t ScanPortNo = 8881;
    // The listener's address and limits: read by Load, never saved (set by
    // hand). Empty ListenAddress: every IPv4 address; empty
    // AllowedPmsAddresses: every peer may connect.
    std::string ListenAddress;
    std::string AllowedPmsAddresses;
    std::int32_t RequestTimeoutSeconds = 60;
    std::int32_t MaxConnections = 1000;
    std::int32_t MaxConnectionsPerAddress = 100;
    const std::filesystem::path IniFileName;
    // The stored form: an Argon2id hash, or a legacy clear-text password.
    std::string Password;
    std::int32_t DelayMinutes = 0;
    std::int32_t DelayMinutes2 = 0;
    bool WriteLog = true;
    // Days a daily log file is kept after its own day; 0 keeps every file.
    // Read by Load, never saved (set by hand), like the listener's keys.
    static constexpr std::int32_t DefaultLogKeepDays = 90;
    std::int32_t LogKeepDays = DefaultLogKeepDays;
    bool AutoReadDoorCard = false;
    std::string PmsServer = "127.0.0.1";
    std::int32_t PmsServerPort = 9873;

    // Reads all fourteen keys, the listener's and LogKeepDays; never fails
    // (missing values keep defaults; a LogKeepDays that is no number of days
    // keeps its default and is reported by StartupNotices).
    void Load();
    // Writes all fourteen keys, Password in its hashed form. Throws
    // IniWriteError at the first key that cannot be written.
    void Save();

    // No entry matches when there is no administrator password at all:
    // an empty password would let anyone change options and stop the server.
    bool CheckPassword(std::string_view entered) const;
    bool HasPassword() const;
    // Reads Password again from the file, where another program (the
    // command line, the window) may have stored a new one since Load. A file
    // without the key (gone, or caught half written by an editor) changes
    // nothing: it never brings back the installation's default password.
    void ReloadPassword();
    // A digest of the stored password, which changes with every new
    // password (each hash has a salt of its own): it tells a change apart
    // without keeping the stored form.
    std::string PasswordStamp() const;
    // What start-up reports about the loaded settings (log and window).
    std::vector<std::string> StartupNotices() const;
    // Sets Password to the hash of newPassword and writes that one key:
    // whatever else the file holds now (an administrator's edits since
    // start, say) stays as it is. Throws IniWriteError.
    void ChangePassword(std::string_view newPassword);

    // Characters an administrator password has at least.
    static constexpr std::size_t MinPasswordLength = 8;
    // Why a new administrator password (already trimmed) is refused; empty
    // when it is fine. The window, the console and the command line ask
    // the same.
    static std::string PasswordProblem(std::string_view password);

private:
    void LoadLogKeepDays(const IniFile& ini);

    std::string defaultPassword_;
    // What Load found wrong with a value it replaced by the default.
    std::vector<std::string> valueProblems_;
};
