#include "common/ProgramFolder.h"
#include "config/InstallSettings.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {
struct EncodingCase {
    const char* Name;
    std::string Bytes;  // Install.ini as an editor saved it
};

void PrintTo(const EncodingCase& c, std::ostream* out)
{
    *out << c.Name;
}

// 版权所有 and 塔沃门锁, in GBK and in UTF-8; "©" has no GBK form.
const EncodingCase EncodingCases[] = {
    {"Gbk", "[Branding]\r\nCopyright=\xB0\xE6\xC8\xA8\xCB\xF9\xD3\xD0 (C) 2026\r\nCompany=\xCB\xFE\xCE\xD6\xC3\xC5\xCB\xF8\r\n"},
    {"Utf8WithByteOrderMark",
     "\xEF\xBB\xBF[Branding]\r\nCopyright=\xE7\x89\x88\xE6\x9D\x83\xE6\x89\x80\xE6\x9C\x89 (C) 2026\r\n"
     "Company=\xE5\xA1\x94\xE6\xB2\x83\xE9\x97\xA8\xE9\x94\x81\r\n"},
};
} // namespace

class InstallSettingsEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(InstallSettingsEncodingTest, BrandingReadsAsItsEncoding)
{
    TempDir dir;
    WriteBytes(dir / "Install.ini", GetParam().Bytes);
    const InstallSettings install = InstallSettings::Load(dir.Path());
    EXPECT_EQ(install.Copyright, "版权所有 (C) 2026");
    EXPECT_EQ(install.Company, "塔沃门锁");
}

INSTANTIATE_TEST_SUITE_P(Install, InstallSettingsEncodingTest, ::testing::ValuesIn(EncodingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(InstallSettings, Utf8WithByteOrderMarkKeepsCharactersGbkLacks)
{
    TempDir dir;
    WriteBytes(dir / "Install.ini", "\xEF\xBB\xBF[Branding]\nCopyright=\xC2\xA9 2026 Tarvo\n[Install]\nAdminPassword=\xE2\x82\xAC\xC3\xA9\n");
    const InstallSettings install = InstallSettings::Load(dir.Path());
    EXPECT_EQ(install.Copyright, "© 2026 Tarvo");
    EXPECT_EQ(install.AdminPassword, "€é");
}

// A package keeps the site's folder apart from the programs: the picture
// shipped with the programs shows unless the site put its own beside
// Install.ini. The name never leads out of either folder.
TEST(InstallSettings, ProductPictureIsTheSitesElseTheProgramsOne)
{
    TempDir dir;
    WriteBytes(dir / "Install.ini", "[Branding]\r\nProductPicture=../../etc/product.jpg\r\n");
    EXPECT_EQ(InstallSettings::Load(dir.Path()).ProductPicture, ProgramFolder() / "product.jpg");
    WriteBytes(dir / "product.jpg", "site's own");
    EXPECT_EQ(InstallSettings::Load(dir.Path()).ProductPicture, dir / "product.jpg");
}
