/*
 * Checks how the data and log folders are chosen from command-line options, from two environment
 * variables or, failing both, from the program's own folder. Each table row goes through one
 * parameterised test, which builds a writable argument list, calls Choose, and compares the
 * folders, the arguments left over and the exported variables. Because Choose writes to the
 * process environment, every test here first creates an Environment, whose destructor puts the two
 * variables back. Two further tests cover a relative folder taken from the environment and options
 * given without a folder.
 */
#include "common/ProgramFolder.h"
#include "common/SiteFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Sets or clears the two variables for one test and puts them back after.
class Environment {
public:
    Environment(std::optional<std::string> data, std::optional<std::string> logs)
        : savedData_(Read(SiteFolders::DataVariable)), savedLogs_(Read(SiteFolders::LogVariable))
    {
        // The initialiser list has saved both old values by now; saving after these calls would
        // keep the test's own values instead.
        Set(SiteFolders::DataVariable, data);
        Set(SiteFolders::LogVariable, logs);
    }
    ~Environment()
    {
        Set(SiteFolders::DataVariable, savedData_);
        Set(SiteFolders::LogVariable, savedLogs_);
    }

private:
    static std::optional<std::string> Read(const char* name)
    {
        const char* value = std::getenv(name);
        // A null from getenv means unset, while "" is a variable set to nothing. Keeping the two
        // apart lets the destructor unset a variable rather than leave it empty. The value is
        // copied because later setenv calls may invalidate the pointer.
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Set(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::optional<std::string> savedData_;
    std::optional<std::string> savedLogs_;
};

struct ChoiceCase {
    const char* name;
    std::vector<std::string> arguments;  // after the program's name
    // For both variables nullopt means unset and "" means set but empty.
    std::optional<std::string> dataVariable;
    std::optional<std::string> logVariable;
    std::string data;  // "" for the program folder
    std::string logs;  // "" for the program folder
    std::vector<std::string> left;  // the arguments left for the program
};

class SiteFoldersChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SiteFoldersChoice, TakesItsOptionsAndLeavesTheRest)
{
    const ChoiceCase& c = GetParam();
    Environment environment(c.dataVariable, c.logVariable);
    std::vector<std::string> storage{"program"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    // These pointers lead into the strings of storage, so storage must not grow or be reordered
    // once they are taken.
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());

    const SiteFolders folders = SiteFolders::Choose(argc, argv.data());

    const std::filesystem::path program = ProgramFolder();
    EXPECT_EQ(folders.Data, c.data.empty() ? program : std::filesystem::path(c.data));
    EXPECT_EQ(folders.Logs, c.logs.empty() ? program : std::filesystem::path(c.logs));
    // Choose lowers argc by what it took. EqualsForm goes in with 5 entries and must come back
    // with 3: the program, --log and 20261216.
    std::vector<std::string> left(argv.begin() + 1, argv.begin() + argc);
    EXPECT_EQ(left, c.left);
    // The shortened list still ends in a null pointer, at argv[3] in that example.
    EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
    // Exported for the encoder library and the programs started from here.
    EXPECT_EQ(std::getenv(SiteFolders::DataVariable), folders.Data.string());
    EXPECT_EQ(std::getenv(SiteFolders::LogVariable), folders.Logs.string());
}

// The rows fix the order of precedence: option, then variable, then program folder, with the logs
// following the data folder when only that one is given. They also show that --log is not taken
// for --log-dir, and that "--" itself stays in the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiteFoldersChoice,
    ::testing::Values(
        ChoiceCase{"NothingChosen", {"--check"}, std::nullopt, std::nullopt, "", "", {"--check"}},
        ChoiceCase{"EmptyVariablesCountAsUnset", {}, "", "", "", "", {}},
        ChoiceCase{"DataOptionAlsoHoldsTheLogs", {"--data-dir", "/var/lib/x", "--check"}, std::nullopt, std::nullopt,
                   "/var/lib/x", "/var/lib/x", {"--check"}},
        ChoiceCase{"EqualsForm", {"--log", "--data-dir=/d", "--log-dir=/l", "20261216"}, std::nullopt, std::nullopt,
                   "/d", "/l", {"--log", "20261216"}},
        ChoiceCase{"VariablesWhenNoOption", {}, "/env/data", "/env/logs", "/env/data", "/env/logs", {}},
        ChoiceCase{"OptionBeforeVariable", {"--data-dir", "/opt/d"}, "/env/data", std::nullopt, "/opt/d", "/opt/d",
                   {}},
        ChoiceCase{"AfterDoubleDashNothingIsTaken", {"--", "--data-dir", "/x"}, std::nullopt, std::nullopt, "", "",
                   {"--", "--data-dir", "/x"}}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST(SiteFoldersTest, RelativeFoldersAreMadeAbsolute)
{
    // A relative name is resolved against the working directory, not against the program folder.
    Environment environment(std::string("site"), std::nullopt);
    const SiteFolders folders = SiteFolders::FromEnvironment();
    EXPECT_EQ(folders.Data, std::filesystem::current_path() / "site");
}

TEST(SiteFoldersTest, AnOptionWithoutItsFolderIsRefused)
{
    Environment environment(std::nullopt, std::nullopt);
    // Three ways to give no folder: the option comes last, nothing follows the equals sign, or the
    // next argument is empty. Each row is copied into storage, which makes its characters writable
    // for argv.
    for (std::vector<std::string> storage :
         {std::vector<std::string>{"program", "--data-dir"}, std::vector<std::string>{"program", "--log-dir="},
          std::vector<std::string>{"program", "--data-dir", ""}}) {
        std::vector<char*> argv;
        for (std::string& argument : storage)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        EXPECT_THROW(SiteFolders::Choose(argc, argv.data()), std::invalid_argument) << storage.back();
    }
}

} // namespace
