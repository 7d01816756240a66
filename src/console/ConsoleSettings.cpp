/*
 * Turns the console's section of the ini file into a checked settings object, and tests the mode
 * of a private key file. Load judges the port first and returns early when it is bad or zero; then
 * it reads the remaining values and judges them together, collecting a line of text per problem.
 * The port is stored last and only when no problem was found, so Enabled stays false for a section
 * with faults.
 */
#include "console/ConsoleSettings.h"

#include "config/IniFile.h"

#include <asio/ip/address.hpp>

#include <sys/stat.h>

#include <string_view>

namespace {

constexpr std::string_view Section = "Console";

// An empty value stays an empty path: joined to the folder it would look set, and UsesHttps would
// be true.
std::filesystem::path FromDataFolder(const std::filesystem::path& dataFolder, const std::string& value)
{
    if (value.empty())
        return {};
    const std::filesystem::path path(value);
    return path.is_absolute() ? path : dataFolder / path;
}

} // namespace

ConsoleSettings ConsoleSettings::Load(const IniFile& ini, const std::filesystem::path& dataFolder)
{
    ConsoleSettings settings;
    const std::string port = ini.ReadString(Section, "Port", "0");
    // Text that is no number becomes -1 and so fails the range check below.
    const std::int32_t number = StrToIntDef(port, -1);
    if (number < 0 || number > 65535) {
        settings.Problems.push_back("[Console] Port=" + port + " 不是有效的端口，应为 1 到 65535（0 或不设置表示不开启网页控制台） (not a "
                                    "port: 1 to 65535, or 0 for no console)");
        return settings;
    }
    if (number == 0)
        return settings;

    settings.ListenAddress = ini.ReadString(Section, "ListenAddress", settings.ListenAddress);
    settings.Certificate = FromDataFolder(dataFolder, ini.ReadString(Section, "Certificate", ""));
    settings.PrivateKey = FromDataFolder(dataFolder, ini.ReadString(Section, "PrivateKey", ""));
    settings.HostName = ini.ReadString(Section, "HostName", "");

    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(settings.ListenAddress, ec);
    if (ec)
        settings.Problems.push_back("[Console] ListenAddress=" + settings.ListenAddress +
                                    " 不是有效的 IP 地址，网页控制台不会启动 (not an IP address: no console)");
    // True when exactly one of the two is empty.
    if (settings.Certificate.empty() != settings.PrivateKey.empty())
        settings.Problems.push_back("[Console] Certificate 和 PrivateKey 必须同时设置（HTTPS 需要证书和私钥），"
                                    "网页控制台不会启动 (both or neither: no console)");
    else if (!ec && !address.is_loopback() && !settings.UsesHttps())
        settings.Problems.push_back("[Console] ListenAddress=" + settings.ListenAddress +
                                    " 不是本机回环地址，但没有设置 Certificate 和 PrivateKey：网页控制台要输入管理员密码，"
                                    "不能以明文 HTTP 开放给其他电脑，因此不会启动。请设置 HTTPS 证书，或使用 127.0.0.1 (not a "
                                    "loopback address and no HTTPS: no console; set a certificate or use 127.0.0.1)");
    if (settings.Problems.empty())
        settings.Port = static_cast<std::uint16_t>(number);
    return settings;
}

std::optional<std::string> PrivateKeyOpenToOthers(const std::filesystem::path& key)
{
    struct stat st {};
    // With mode 0640 the mask leaves 0040, so the key is reported; 0600 leaves 0. stat follows a
    // symbolic link, so the target's mode counts.
    if (::stat(key.c_str(), &st) != 0 || (st.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return std::nullopt;
    return "HTTPS 私钥 " + key.string() + " 可被其他用户读取或修改（权限应为 0600 或 0400，例如 chmod 600） (others can "
           "read or change the HTTPS private key: its mode must be 0600 or 0400)";
}
