#include "fias/FiasSettings.h"

#include "common/TextCompare.h"
#include "config/IniFile.h"
#include "fias/FiasFields.h"

#include <string_view>

namespace {

constexpr std::string_view Section = "Fias";


} // namespace

FiasSettings FiasSettings::Load(const IniFile& ini)
{
    FiasSettings settings;
    const std::string mode = ini.ReadString(Section, "Mode", "Off");
    if (EqualsIgnoringCase(mode, "Client"))
        settings.Mode = LinkMode::Client;
    else if (EqualsIgnoringCase(mode, "Server"))
        settings.Mode = LinkMode::Server;
    else if (!EqualsIgnoringCase(mode, "Off"))
        settings.Problems.push_back("[Fias] Mode=" + mode + " 无效，应为 Off、Client 或 Server");
    if (settings.Mode == LinkMode::Off)
        return settings;

    settings.Host = ini.ReadString(Section, "Host", settings.Mode == LinkMode::Client ? "127.0.0.1" : "");
    const std::int32_t port = ini.ReadInteger(Section, "Port", 0);
    if (port < 1 || port > 65535)
        settings.Problems.push_back("[Fias] Port=" + std::to_string(port) + " 不是有效的端口");
    else
        settings.Port = static_cast<std::uint16_t>(port);
    settings.EncoderCode = ini.ReadString(Section, "EncoderCode", "");
    if (settings.EncoderCode.empty())
        settings.Problems.push_back("[Fias] EncoderCode 未设置");
    const std::string codePage = ini.ReadString(Section, "CodePage", "GBK");
    if (EqualsIgnoringCase(codePage, "UTF-8") || EqualsIgnoringCase(codePage, "UTF8"))
        settings.CodePage = LinkCodePage::Utf8;
    else if (!EqualsIgnoringCase(codePage, "GBK"))
        settings.Problems.push_back("[Fias] CodePage=" + codePage + " 无效，应为 GBK 或 UTF-8");
    settings.DefaultDepartureTime = ini.ReadString(Section, "DepartureTime", "12:00");
    if (!IsFiasHourMinute(settings.DefaultDepartureTime))
        settings.Problems.push_back("[Fias] DepartureTime=" + settings.DefaultDepartureTime + " 不是 HH:MM 时间");
    if (!settings.Problems.empty())
        settings.Mode = LinkMode::Off;
    return settings;
}
