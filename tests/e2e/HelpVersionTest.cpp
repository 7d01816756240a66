// --help and --version of every installed program: they answer on standard
// output and exit 0 without starting anything, so a service manager or an
// installer can ask a program what it is without touching its folder.
#include "support/ProgramFolderFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

struct InfoCase {
    const char* Program;
    const char* Option;
    const char* Expected;  // what standard output must hold
};

std::ostream& operator<<(std::ostream& out, const InfoCase& c) { return out << c.Program << ' ' << c.Option; }

// Every file under the folder with its modification time and size.
std::map<std::string, std::pair<std::int64_t, std::uintmax_t>> Listing(const std::filesystem::path& folder)
{
    std::map<std::string, std::pair<std::int64_t, std::uintmax_t>> listing;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        listing[e.path().lexically_relative(folder).string()] = {e.last_write_time().time_since_epoch().count(),
                                                 e.is_regular_file() ? e.file_size() : 0};
    return listing;
}

bool SomethingListensOn(std::uint16_t port)
{
    try {
        TestClient probe(port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

} // namespace

class HelpVersionTest : public ::testing::TestWithParam<InfoCase> {
protected:
    ProgramFolderFixture folder;
    TempDir outside;  // the output goes here, so the program folder stays as installed

    void SetUp() override { ASSERT_TRUE(folder.Installed()) << ReadBytes(folder / "install.out"); }
};

TEST_P(HelpVersionTest, AnswersOnStandardOutputAndLeavesTheProgramFolderAlone)
{
    const InfoCase& c = GetParam();
    const std::uint16_t port = FreePort();
    folder.WriteOptions(port);
    const auto before = Listing(folder.Path());

    // A program that starts in spite of the option is ended after a while,
    // so the test fails instead of hanging; the display is off screen, so a
    // window would open rather than the program stopping for want of one.
    const int rc = RunCommand({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", "/usr/bin/timeout", "10",
                               (folder / c.Program).string(), c.Option},
                              outside / "stdout.txt");
    const std::string output = ReadBytes(outside / "stdout.txt");

    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find(c.Expected), std::string::npos) << output;
    EXPECT_EQ(Listing(folder.Path()), before) << "the program wrote into its folder";
    EXPECT_TRUE(folder.LogFiles().empty());
    EXPECT_FALSE(SomethingListensOn(port));
}

INSTANTIATE_TEST_SUITE_P(
    EveryProgram, HelpVersionTest,
    ::testing::Values(InfoCase{"lockgate", "--help", "Usage: lockgate"},
                      InfoCase{"lockgate", "--version", "lockgate 1.0.0"},
                      InfoCase{"lockgated", "--help", "Usage: lockgated"},
                      InfoCase{"lockgated", "--version", "lockgated 1.0.0"},
                      InfoCase{"ifprobe", "--help", "Usage: ifprobe"},
                      InfoCase{"ifprobe", "--version", "ifprobe 1.0.0"},
                      InfoCase{"pmsclient", "--help", "Usage: pmsclient"},
                      InfoCase{"pmsclient", "--version", "pmsclient 1.0.0"},
                      InfoCase{"encodersim", "--help", "usage: encodersim"},
                      InfoCase{"encodersim", "--version", "encodersim 1.0.0"}),
    [](const auto& info) {
        return std::string(info.param.Program) + (std::string_view(info.param.Option) == "--help" ? "Help" : "Version");
    });
