/*
 * Checks how ConsoleSettings::Load turns the [Console] section of an INI file into a port, PEM
 * paths, a host name and a list of problems. Each test writes Option.ini into a temporary folder,
 * then loads it with that folder as the data folder. In the table, a refused section must give
 * port 0 and exactly one problem, while port 0 without a problem means the console is off.
 */
#include "config/IniFile.h"
#include "console/ConsoleSettings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

struct SettingsCase {
    const char* name;
    const char* section;
    std::uint16_t port;           // 0: off
    const char* problem;          // part of the one problem; empty: none
};

class ConsoleSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ConsoleSettingsTest, ReadsOrRefuses)
{
    const SettingsCase& c = GetParam();
    TempDir dir;
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before Load opens it.
    std::ofstream(dir / "Option.ini", std::ios::binary) << "[SysOption]\r\nDoorlockPortNo=8886\r\n" << c.section;
    const ConsoleSettings settings = ConsoleSettings::Load(IniFile(dir / "Option.ini"), dir.Path());
    EXPECT_EQ(settings.Port, c.port);
    if (*c.problem == '\0') {
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty list.
        EXPECT_TRUE(settings.Problems.empty()) << settings.Problems.front();
    } else {
        // ASSERT leaves the test on a wrong count, which keeps the [0] below within bounds.
        ASSERT_EQ(settings.Problems.size(), 1u);
        EXPECT_NE(settings.Problems[0].find(c.problem), std::string::npos) << settings.Problems[0];
    }
}

// The last argument takes each test's name from the case, so names must be unique and hold only
// letters and digits (or underscores).
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleSettingsTest,
    ::testing::Values(
        SettingsCase{"NoSection", "", 0, ""},
        SettingsCase{"PortZero", "[Console]\r\nPort=0\r\n", 0, ""},
        SettingsCase{"LoopbackByDefault", "[Console]\r\nPort=8890\r\n", 8890, ""},
        SettingsCase{"OtherLoopback", "[Console]\r\nPort=8890\r\nListenAddress=127.0.0.2\r\n", 8890, ""},
        SettingsCase{"Ipv6Loopback", "[Console]\r\nPort=8890\r\nListenAddress=::1\r\n", 8890, ""},
        SettingsCase{"OtherDeskWithHttps",
                     "[Console]\r\nPort=8443\r\nListenAddress=0.0.0.0\r\nCertificate=c.pem\r\nPrivateKey=k.pem\r\n",
                     8443, ""},
        SettingsCase{"OtherDeskWithoutHttps", "[Console]\r\nPort=8890\r\nListenAddress=0.0.0.0\r\n", 0,
                     "不是本机回环地址"},
        SettingsCase{"LanAddressWithoutHttps", "[Console]\r\nPort=8890\r\nListenAddress=192.0.2.10\r\n", 0,
                     "Certificate"},
        SettingsCase{"CertificateWithoutKey",
                     "[Console]\r\nPort=8443\r\nListenAddress=0.0.0.0\r\nCertificate=c.pem\r\n", 0,
                     "同时设置"},
        SettingsCase{"NotAnAddress", "[Console]\r\nPort=8890\r\nListenAddress=console.local\r\n", 0,
                     "不是有效的 IP 地址"},
        SettingsCase{"PortTooLarge", "[Console]\r\nPort=70000\r\n", 0, "不是有效的端口"},
        SettingsCase{"PortNotANumber", "[Console]\r\nPort=http\r\n", 0, "不是有效的端口"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleSettingsPathTest, RelativePemPathsAreInTheDataFolder)
{
    TempDir dir;
    std::ofstream(dir / "Option.ini", std::ios::binary)
        << "[Console]\r\nPort=8443\r\nListenAddress=0.0.0.0\r\nCertificate=tls/c.pem\r\nPrivateKey=/etc/k.pem\r\n"
           "HostName=console.hotel.lan\r\n";
    const ConsoleSettings settings = ConsoleSettings::Load(IniFile(dir / "Option.ini"), dir.Path());
    // A relative path is joined to the data folder, while the absolute one below must come back
    // unchanged.
    EXPECT_EQ(settings.Certificate, dir.Path() / "tls/c.pem");
    EXPECT_EQ(settings.PrivateKey, "/etc/k.pem");
    EXPECT_TRUE(settings.UsesHttps());
    EXPECT_EQ(settings.HostName, "console.hotel.lan");
}

} // namespace
