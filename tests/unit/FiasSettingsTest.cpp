/*
 * Checks how the [Fias] and [FiasDesks] sections of an ini file turn into a FiasSettings object.
 * The cases go through LoadSection, which writes a real Option.ini into a temporary folder and
 * loads it back, so the parsing in IniFile is exercised along with the rules of FiasSettings.
 * Input that cannot be used is expected to show as Mode Off with the reason in Problems, not as an
 * exception.
 */
#include "config/IniFile.h"
#include "fias/FiasSettings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The section follows a [Sys] section, so an empty argument means a file without [Fias], not an
// empty file. Calls sharing a folder replace each other's Option.ini.
FiasSettings LoadSection(const TempDir& dir, const std::string& section)
{
    const auto file = dir / "Option.ini";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load opens it.
    std::ofstream(file, std::ios::binary) << "[Sys]\r\nDoorlockPortNo=8886\r\n" << section;
    return FiasSettings::Load(IniFile(file));
}

TEST(FiasSettingsTest, OffUnlessTheSectionSaysOtherwise)
{
    TempDir dir;
    // A missing section is a valid way to run without the link, so Off comes without a problem
    // entry here.
    const FiasSettings none = LoadSection(dir, "");
    EXPECT_EQ(none.Mode, FiasSettings::LinkMode::Off);
    EXPECT_TRUE(none.Problems.empty());

    const FiasSettings client =
        LoadSection(dir, "[FIAS]\r\nMode=client\r\nPort=5010\r\nEncoderCode=01\r\nCodePage=utf-8\r\n");
    EXPECT_EQ(client.Mode, FiasSettings::LinkMode::Client);
    EXPECT_EQ(client.Host, "127.0.0.1");
    EXPECT_EQ(client.Port, 5010);
    EXPECT_EQ(client.EncoderCode, "01");
    EXPECT_EQ(client.CodePage, FiasSettings::LinkCodePage::Utf8);
    EXPECT_EQ(client.DefaultDepartureTime, "12:00");

    const FiasSettings server = LoadSection(dir, "[Fias]\r\nMode=Server\r\nPort=6000\r\nEncoderCode=2\r\n"
                                                 "DepartureTime=11:30\r\n");
    EXPECT_EQ(server.Mode, FiasSettings::LinkMode::Server);
    EXPECT_EQ(server.Host, "");
    EXPECT_EQ(server.CodePage, FiasSettings::LinkCodePage::Gbk);
    EXPECT_EQ(server.DefaultDepartureTime, "11:30");
}

// A section the link cannot run with leaves it off and says why.
TEST(FiasSettingsTest, UnusableSettingsLeaveTheLinkOff)
{
    TempDir dir;
    // Mode=Both also lacks Port and EncoderCode, yet one problem is expected: an unknown mode must
    // not bring complaints about the keys a known one would need.
    const std::vector<std::string> sections = {
        "[Fias]\r\nMode=Both\r\n",
        "[Fias]\r\nMode=Client\r\nEncoderCode=1\r\n",
        "[Fias]\r\nMode=Client\r\nPort=70000\r\nEncoderCode=1\r\n",
        "[Fias]\r\nMode=Client\r\nPort=5010\r\n",
        "[Fias]\r\nMode=Client\r\nPort=5010\r\nEncoderCode=1\r\nCodePage=Latin1\r\n",
        "[Fias]\r\nMode=Client\r\nPort=5010\r\nEncoderCode=1\r\nDepartureTime=24:00\r\n",
    };
    for (const std::string& section : sections) {
        const FiasSettings settings = LoadSection(dir, section);
        EXPECT_EQ(settings.Mode, FiasSettings::LinkMode::Off) << section;
        EXPECT_EQ(settings.Problems.size(), 1u) << section;
    }
}

// [FiasDesks]: each KC=HOST:PORT a desk, the code kept exactly as
// written; a line that is no desk is named with its reason and keeps the
// link off. A router needs no encoder of its own.
TEST(FiasSettingsTest, DesksAreReadFromTheirSection)
{
    TempDir dir;
    const FiasSettings router = LoadSection(
        dir, "[Fias]\r\nMode=Client\r\nPort=5010\r\nDeskTimeout=5\r\n"
             "[FiasDesks]\r\n01=192.168.1.21:5011\r\n2=desk-2.hotel:5011\r\n; a comment\r\n3=[::1]:5012\r\n");
    EXPECT_EQ(router.Mode, FiasSettings::LinkMode::Client) << ::testing::PrintToString(router.Problems);
    // Stops on a wrong count, because the indexing below would run past the vector.
    ASSERT_EQ(router.Desks.size(), 3u);
    EXPECT_EQ(router.EncoderCode, "");
    EXPECT_EQ(router.DeskTimeout, std::chrono::seconds(5));
    EXPECT_EQ(router.Desks[0].EncoderCode, "01");
    EXPECT_EQ(router.Desks[0].Address(), "192.168.1.21:5011");
    EXPECT_EQ(router.Desks[1].Host, "desk-2.hotel");
    EXPECT_EQ(router.Desks[2].Address(), "[::1]:5012");
    // DeskOf returns a pointer into router.Desks, valid as long as that vector is. Codes compare
    // as text, so 1 does not find 01.
    EXPECT_EQ(router.DeskOf("01"), &router.Desks[0]);
    EXPECT_EQ(router.DeskOf("1"), nullptr);
    // The router's unset EncoderCode is itself an empty string, and an empty code must still not
    // count as a match.
    EXPECT_FALSE(router.IsOwnEncoder(""));

    struct Case {
        const char* Lines;
        const char* Problem;
    };
    const std::vector<Case> cases = {
        {"2=192.168.1.22\r\n", "[FiasDesks] 2=192.168.1.22 无效 (not valid): 应为 主机:端口 (must be HOST:PORT)"},
        {"2=192.168.1.22:0\r\n", "[FiasDesks] 2=192.168.1.22:0 无效 (not valid): 端口应为 1 到 65535 (the port must be 1 to 65535)"},
        {"2=:5011\r\n", "[FiasDesks] 2=:5011 无效 (not valid): 主机名无效 (not a host name)"},
        {"2=desk 2:5011\r\n", "[FiasDesks] 2=desk 2:5011 无效 (not valid): 主机名无效 (not a host name)"},
        {"123456789=desk:5011\r\n", "[FiasDesks] 123456789=desk:5011 无效 (not valid): 编码器代码最长 8 个字符，且不能含有 | (an encoder "
         "code has at most 8 characters, no |)"},
        {"1=desk:5011\r\n", "[FiasDesks] 1=desk:5011 无效 (not valid): 这是本机的 EncoderCode (this machine's own EncoderCode)"},
        {"2=desk:5011\r\n2=other:5011\r\n", "[FiasDesks] 2=other:5011 无效 (not valid): 编码器代码重复 (an encoder code given twice)"},
    };
    for (const Case& c : cases) {
        const FiasSettings settings =
            LoadSection(dir, "[Fias]\r\nMode=Client\r\nPort=5010\r\nEncoderCode=1\r\n[FiasDesks]\r\n" +
                                 std::string(c.Lines));
        EXPECT_EQ(settings.Mode, FiasSettings::LinkMode::Off) << c.Lines;
        EXPECT_EQ(settings.Problems, std::vector<std::string>{c.Problem}) << c.Lines;
    }
    // The timeout is checked even when no desks are listed.
    EXPECT_EQ(LoadSection(dir, "[Fias]\r\nMode=Client\r\nPort=5010\r\nEncoderCode=1\r\nDeskTimeout=0\r\n").Problems,
              std::vector<std::string>{"[Fias] DeskTimeout=0 无效，应为 1 到 60 秒 (not valid: 1 to 60 seconds)"});
}

} // namespace
