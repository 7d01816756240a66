/*
 * Moves the settings between the ini file and memory and answers questions about the administrator
 * password. Load fills the fields and notes bad values for StartupNotices; Save writes a part of
 * them back, while ReloadPassword and ChangePassword deal with the password's key alone. After
 * construction Password is reached under one mutex, and the methods hold it just long enough to
 * copy or replace the string: hashing, verifying and file access happen outside it, so a slow one
 * does not hold up other threads.
 */
#include "config/SysOption.h"

#include "config/IniFile.h"
#include "config/PasswordHash.h"
#include "config/Sodium.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace {
constexpr std::string_view Sys = "SysOption";
// Password changes on the window's thread while the web console checks it
// on one of its own: each reads or replaces it under this lock.
std::mutex passwordMutex;
constexpr std::string_view Door = "DoorlockOption";
} // namespace

// A number of days in any form the other integers take (decimal, 0x or $
// hexadecimal); text that is no number, or a negative one, is reported and
// the default kept.
void TSysOption::LoadLogKeepDays(const IniFile& ini)
{
    // Set first, so that both a missing key and a bad value end with the default, also when Load
    // runs a second time after an earlier value was taken.
    LogKeepDays = DefaultLogKeepDays;
    const std::optional<std::string> value = ini.ReadValue(Sys, "LogKeepDays");
    if (!value)
        return;
    // The fallback -1 puts text that is no number on the same path as a negative one: "abc" and
    // "-5" both end in the notice below, while "0" passes and keeps every file.
    const std::int32_t days = StrToIntDef(*value, -1);
    if (days >= 0) {
        LogKeepDays = days;
        return;
    }
    valueProblems_.push_back("Option.ini 中 [SysOption] LogKeepDays 的值 \"" + *value +
                             "\" 无效(应为保留日志的天数，0 表示全部保留)，将保留 " +
                             std::to_string(DefaultLogKeepDays) + " 天的日志。 (not a number of days, 0 keeps all: " +
                             std::to_string(DefaultLogKeepDays) + " days are kept)");
}

// Password takes a copy and defaultPassword_ then takes the original by move. This relies on
// Password being declared before defaultPassword_, since members are initialised in the order of
// their declaration.
TSysOption::TSysOption(std::filesystem::path iniFileName, std::string defaultPassword)
    : IniFileName(std::move(iniFileName)), Password(defaultPassword), defaultPassword_(std::move(defaultPassword))
{
}

void TSysOption::Load()
{
    const IniFile ini(IniFileName);
    std::string password = ini.ReadString(Sys, "Password", defaultPassword_);
    {
        // The file has been read by now; the lock covers no more than the move.
        const std::lock_guard lock(passwordMutex);
        Password = std::move(password);
    }
    DoorlockPortNo = ini.ReadInteger(Sys, "DoorlockPortNo", 8886);
    HandPortNo = ini.ReadInteger(Sys, "HandPortNo", 8886);
    PolicePortNo = ini.ReadInteger(Sys, "PolicePortNo", 8885);
    MemberPortNo = ini.ReadInteger(Sys, "MemberPortNo", 8883);
    ScanPortNo = ini.ReadInteger(Sys, "ScanPortNo", 8881);
    ListenAddress = ini.ReadString(Sys, "ListenAddress", "");
    AllowedPmsAddresses = ini.ReadString(Sys, "AllowedPmsAddresses", "");
    RequestTimeoutSeconds = ini.ReadInteger(Sys, "RequestTimeout", 60);
    MaxConnections = ini.ReadInteger(Sys, "MaxConnections", 1000);
    MaxConnectionsPerAddress = ini.ReadInteger(Sys, "MaxConnectionsPerAddress", 100);
    WriteLog = ini.ReadBool(Sys, "WriteLog", true);
    // Must come before LoadLogKeepDays, which appends to the list: a repeated Load would otherwise
    // report problems of the earlier one again.
    valueProblems_.clear();
    LoadLogKeepDays(ini);
    DelayMinutes = ini.ReadInteger(Door, "DelayMinutes", 0);
    DelayMinutes2 = ini.ReadInteger(Door, "DelayMinutes2", 0);
    UseNativeDoorlockDb = ini.ReadBool(Door, "UseNativeDoorlockDb", false);
    SaveDoorlockRecord = ini.ReadBool(Door, "SaveDoorlockRecord", false);
    AutoReadDoorCard = ini.ReadBool(Door, "AutoReadDoorCard", false);
    PmsServer = ini.ReadString(Door, "PmsServer", "127.0.0.1");
    PmsServerPort = ini.ReadInteger(Door, "PmsServerPort", 9873);
}

void TSysOption::Save()
{
    std::string stored;
    {
        const std::lock_guard lock(passwordMutex);
        stored = Password;
    }
    // The file never holds a clear-text password after a save.
    if (!PasswordHash::IsHash(stored)) {
        // Hashing is slow and takes much memory by design, so it works on the copy, and the lock
        // is taken again just to store the result.
        stored = PasswordHash::Hash(stored);
        const std::lock_guard lock(passwordMutex);
        Password = stored;
    }
    IniFile ini(IniFileName);
    ini.WriteString(Sys, "Password", stored);
    ini.WriteInteger(Sys, "DoorlockPortNo", DoorlockPortNo);
    ini.WriteInteger(Sys, "HandPortNo", HandPortNo);
    ini.WriteInteger(Sys, "PolicePortNo", PolicePortNo);
    ini.WriteInteger(Sys, "MemberPortNo", MemberPortNo);
    ini.WriteInteger(Sys, "ScanPortNo", ScanPortNo);
    ini.WriteBool(Sys, "WriteLog", WriteLog);
    ini.WriteInteger(Door, "DelayMinutes", DelayMinutes);
    ini.WriteInteger(Door, "DelayMinutes2", DelayMinutes2);
    ini.WriteBool(Door, "UseNativeDoorlockDb", UseNativeDoorlockDb);
    ini.WriteBool(Door, "SaveDoorlockRecord", SaveDoorlockRecord);
    ini.WriteBool(Door, "AutoReadDoorCard", AutoReadDoorCard);
    ini.WriteString(Door, "PmsServer", PmsServer);
    ini.WriteInteger(Door, "PmsServerPort", PmsServerPort);
}

bool TSysOption::CheckPassword(std::string_view entered) const
{
    std::string stored;
    {
        const std::lock_guard lock(passwordMutex);
        stored = Password;
    }
    if (stored.empty())
        return false;
    // The prefix of the stored text decides how to compare: a hash is verified by libsodium,
    // anything else is a legacy password in clear text and must be equal as it stands.
    if (PasswordHash::IsHash(stored))
        return PasswordHash::Verify(stored, entered);
    return stored == entered;
}

bool TSysOption::HasPassword() const
{
    const std::lock_guard lock(passwordMutex);
    return !Password.empty();
}

void TSysOption::ReloadPassword()
{
    std::optional<std::string> stored = IniFile(IniFileName).ReadValue(Sys, "Password");
    if (!stored)
        return;
    const std::lock_guard lock(passwordMutex);
    Password = std::move(*stored);
}

std::string TSysOption::PasswordStamp() const
{
    EnsureSodium();
    std::string stored;
    {
        const std::lock_guard lock(passwordMutex);
        stored = Password;
    }
    unsigned char digest[crypto_generichash_BYTES];
    // Hashed with no key, so the same stored text gives the same stamp in each call and two stamps
    // can be compared over time.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(stored.data()), stored.size(),
                       nullptr, 0);
    // The copy of the stored form is wiped as soon as the digest is made.
    sodium_memzero(stored.data(), stored.size());
    // Two hex digits for each byte and the terminating null: 32 bytes need 65 characters.
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::vector<std::string> TSysOption::StartupNotices() const
{
    std::vector<std::string> notices = valueProblems_;
    // HasPassword takes the mutex itself, so it must not be held here. The password notice goes to
    // the front, ahead of the value problems.
    if (!HasPassword())
        notices.insert(notices.begin(), "没有设置管理员密码: Option.ini 中没有 [SysOption] Password，Install.ini "
                                        "中也没有 [Install] AdminPassword。在设置管理员密码之前，任何密码都不会被接受。 (no "
                                        "administrator password is set: none is accepted until one is)");
    return notices;
}

void TSysOption::ChangePassword(std::string_view newPassword)
{
    std::string hash = PasswordHash::Hash(newPassword);
    {
        const std::lock_guard lock(passwordMutex);
        Password = hash;
    }
    IniFile(IniFileName).WriteString(Sys, "Password", hash);
}

// A character counts by its first byte: 0xE7 & 0xC0 is 0xC0 and counts, 0xA1 & 0xC0 is 0x80 and
// does not. Three Chinese characters of three bytes each are thus 3, not 9, and are refused.
std::string TSysOption::PasswordProblem(std::string_view password)
{
    // Characters, not bytes: a UTF-8 character's continuation bytes do not count.
    const auto characters = static_cast<std::size_t>(std::count_if(
        password.begin(), password.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    if (characters >= MinPasswordLength)
        return {};
    return "管理员密码至少要有 " + std::to_string(MinPasswordLength) + " 个字符。";
}
