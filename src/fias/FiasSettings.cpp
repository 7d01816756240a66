/*
 * Reads the link's settings from the ini file and checks them, collecting complaints in Problems
 * rather than stopping at the first. Load settles the mode, then goes through the main section and
 * has LoadDesks turn the desk lines into desks, each cut and checked by ParseDesk. One problem
 * anywhere, even in a single desk line, switches the whole link to Off at the end.
 */
#include "fias/FiasSettings.h"

#include "common/TextCompare.h"
#include "config/IniFile.h"
#include "fias/FiasFields.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace {

constexpr std::string_view Section = "Fias";
constexpr std::string_view DesksSection = "FiasDesks";
// The protocol's longest encoder code.
constexpr std::size_t MaxEncoderCode = 8;
constexpr std::int32_t MaxDeskTimeoutSeconds = 60;

// The desk of a "KC=HOST:PORT" line, or why the line is no desk.
std::optional<FiasDesk> ParseDesk(const std::string& code, const std::string& address, std::string& why)
{
    if (code.size() > MaxEncoderCode || code.find('|') != std::string::npos) {
        why = "编码器代码最长 " + std::to_string(MaxEncoderCode) + " 个字符，且不能含有 | (an encoder code has at most " +
              std::to_string(MaxEncoderCode) + " characters, no |)";
        return std::nullopt;
    }
    // The last colon is the one before the port, so an IPv6 host keeps its own: "[::1]:5010"
    // splits into "[::1]" and "5010".
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        why = "应为 主机:端口 (must be HOST:PORT)";
        return std::nullopt;
    }
    std::string host = address.substr(0, colon);
    // Host is stored without brackets; Address puts them back when the host contains a colon.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const bool blank = std::any_of(host.begin(), host.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '|';
    });
    if (host.empty() || blank) {
        why = "主机名无效 (not a host name)";
        return std::nullopt;
    }
    const std::string_view portText = std::string_view(address).substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first character that is no digit, so "5010x" yields 5010 without an
    // error and only the comparison with the end refuses it. An empty port, a sign or a number too
    // large for unsigned comes back as an error.
    if (error != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535) {
        why = "端口应为 1 到 65535 (the port must be 1 to 65535)";
        return std::nullopt;
    }
    return FiasDesk{code, std::move(host), static_cast<std::uint16_t>(port)};
}

// Needs settings.EncoderCode to be filled in already, since each desk's code is compared with it.
void LoadDesks(const IniFile& ini, FiasSettings& settings)
{
    for (const auto& [code, address] : ini.ReadSection(DesksSection)) {
        std::string line = "[FiasDesks] ";
        line.append(code).append("=").append(address);
        std::string why;
        std::optional<FiasDesk> desk = ParseDesk(code, address, why);
        // DeskOf sees just the desks accepted so far: with two valid lines for one code the first
        // stays and the second becomes a problem.
        if (desk && code == settings.EncoderCode)
            why = "这是本机的 EncoderCode (this machine's own EncoderCode)";
        else if (desk && settings.DeskOf(code))
            why = "编码器代码重复 (an encoder code given twice)";
        // An empty reason means ParseDesk returned a desk and neither check above objected, so
        // desk holds a value in the else branch.
        if (!why.empty())
            settings.Problems.push_back(line + " 无效 (not valid): " + why);
        else
            settings.Desks.push_back(std::move(*desk));
    }
}

} // namespace

std::string FiasDesk::Address() const
{
    return (Host.find(':') != std::string::npos ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

// The result points into Desks, so it must not be kept across a change to that vector or beyond
// the life of the settings. It is null when no desk has the code.
const FiasDesk* FiasSettings::DeskOf(std::string_view encoderCode) const
{
    const auto found = std::find_if(Desks.begin(), Desks.end(),
                                    [encoderCode](const FiasDesk& desk) { return desk.EncoderCode == encoderCode; });
    return found == Desks.end() ? nullptr : &*found;
}

FiasSettings FiasSettings::Load(const IniFile& ini)
{
    FiasSettings settings;
    const std::string mode = ini.ReadString(Section, "Mode", "Off");
    if (EqualsIgnoringCase(mode, "Client"))
        settings.Mode = LinkMode::Client;
    else if (EqualsIgnoringCase(mode, "Server"))
        settings.Mode = LinkMode::Server;
    else if (!EqualsIgnoringCase(mode, "Off"))
        settings.Problems.push_back("[Fias] Mode=" + mode + " 无效，应为 Off、Client 或 Server (not valid: Off, Client or Server)");
    // With the mode Off the remaining keys are neither read nor checked, so a bad port raises no
    // problem while the link is switched off.
    if (settings.Mode == LinkMode::Off)
        return settings;

    settings.Host = ini.ReadString(Section, "Host", settings.Mode == LinkMode::Client ? "127.0.0.1" : "");
    // A missing Port reads as 0, which fails the range check: an active link has to name its port.
    const std::int32_t port = ini.ReadInteger(Section, "Port", 0);
    if (port < 1 || port > 65535)
        settings.Problems.push_back("[Fias] Port=" + std::to_string(port) + " 不是有效的端口 (not a port: 1 to 65535)");
    else
        settings.Port = static_cast<std::uint16_t>(port);
    settings.EncoderCode = ini.ReadString(Section, "EncoderCode", "");
    LoadDesks(ini, settings);
    // A router without an encoder of its own only passes records on.
    if (settings.EncoderCode.empty() && settings.Desks.empty())
        settings.Problems.push_back("[Fias] EncoderCode 未设置 (not set)");
    const std::int32_t deskTimeout = ini.ReadInteger(Section, "DeskTimeout", 8);
    if (deskTimeout < 1 || deskTimeout > MaxDeskTimeoutSeconds)
        settings.Problems.push_back("[Fias] DeskTimeout=" + std::to_string(deskTimeout) + " 无效，应为 1 到 " +
                                    std::to_string(MaxDeskTimeoutSeconds) + " 秒 (not valid: 1 to " +
                                    std::to_string(MaxDeskTimeoutSeconds) + " seconds)");
    else
        settings.DeskTimeout = std::chrono::seconds(deskTimeout);
    settings.AllowedAddresses = ini.ReadValue(Section, "AllowedAddresses");
    // GBK assigns nothing and leaves CodePage at its initial value; the name is compared without
    // regard to case.
    const std::string codePage = ini.ReadString(Section, "CodePage", "GBK");
    if (EqualsIgnoringCase(codePage, "UTF-8") || EqualsIgnoringCase(codePage, "UTF8"))
        settings.CodePage = LinkCodePage::Utf8;
    else if (!EqualsIgnoringCase(codePage, "GBK"))
        settings.Problems.push_back("[Fias] CodePage=" + codePage + " 无效，应为 GBK 或 UTF-8 (not valid: GBK or UTF-8)");
    settings.DefaultDepartureTime = ini.ReadString(Section, "DepartureTime", "12:00");
    if (!IsFiasHourMinute(settings.DefaultDepartureTime))
        settings.Problems.push_back("[Fias] DepartureTime=" + settings.DefaultDepartureTime + " 不是 HH:MM 时间 (not an HH:MM time)");
    // Done last, so one load reports all the problems it found. Fields already filled in keep
    // their values, which means Mode, not Host or Desks, tells whether the link is to run.
    if (!settings.Problems.empty())
        settings.Mode = LinkMode::Off;
    return settings;
}
