/*
 * Turns the [EncoderLibrary] section into an EncoderLibrarySettings. Load does not throw on a bad
 * value itself: it keeps the field's default and adds a line to Problems, so callers must look at
 * Problems before they trust the other fields.
 */
#include "encoder/EncoderLibrarySettings.h"

#include "common/TextCompare.h"
#include "config/IniFile.h"

namespace {

constexpr const char* Section = "EncoderLibrary";

} // namespace

// An enum value outside the three named ones also ends at the last return and reads "InProcess".
const char* ModeName(EncoderLibrarySettings::LibraryMode mode)
{
    switch (mode) {
    case EncoderLibrarySettings::LibraryMode::Process:
        return "Process";
    case EncoderLibrarySettings::LibraryMode::Wine:
        return "Wine";
    case EncoderLibrarySettings::LibraryMode::InProcess:
        break;
    }
    return "InProcess";
}

EncoderLibrarySettings EncoderLibrarySettings::Load(const IniFile& ini)
{
    EncoderLibrarySettings settings;
    const std::string mode = ini.ReadString(Section, "Mode", "InProcess");
    if (EqualsIgnoringCase(mode, "InProcess"))
        settings.Mode = LibraryMode::InProcess;
    else if (EqualsIgnoringCase(mode, "Process"))
        settings.Mode = LibraryMode::Process;
    else if (EqualsIgnoringCase(mode, "Wine"))
        settings.Mode = LibraryMode::Wine;
    else
        settings.Problems.push_back("[EncoderLibrary] Mode=" + mode + " 无效，应为 InProcess、Process 或 Wine");

    settings.Library = ini.ReadString(Section, "Library", "");
    // Only Wine mode insists on a path; the other modes accept an empty Library.
    if (settings.Mode == LibraryMode::Wine && settings.Library.empty())
        settings.Problems.push_back("[EncoderLibrary] Mode=Wine 需要 Library=编码器库 .dll 文件的路径");

    const std::string timeout = ini.ReadString(Section, "CallTimeoutSeconds", "60");
    // The fallback 0 lies outside the range, so "abc" and "0" are both reported and CallTimeout
    // stays 60 seconds.
    const std::int32_t seconds = StrToIntDef(timeout, 0);
    if (seconds < 1 || seconds > 3600)
        settings.Problems.push_back("[EncoderLibrary] CallTimeoutSeconds=" + timeout + " 无效，应为 1 到 3600 秒");
    else
        settings.CallTimeout = std::chrono::seconds(seconds);

    settings.WinePrefix = ini.ReadString(Section, "WinePrefix", "");
    settings.Wine = ini.ReadString(Section, "Wine", "");
    return settings;
}
