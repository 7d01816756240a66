#include "config/IniFile.h"
#include "fias/FiasSettings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

FiasSettings LoadSection(const TempDir& dir, const std::string& section)
{
    const auto file = dir / "Option.ini";
    std::ofstream(file, std::ios::binary) << "[Sys]\r\nDoorlockPortNo=8886\r\n" << section;
    return FiasSettings::Load(IniFile(file));
}

TEST(FiasSettingsTest, OffUnlessTheSectionSaysOtherwise)
{
    TempDir dir;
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

} // namespace
