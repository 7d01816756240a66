/*
 * Settles the data and log folders from the command line, then the environment, then a default.
 * Choose takes its options out of argv and hands what it found to Settle; FromEnvironment hands
 * over nothing. Settle writes both results back to the environment, so a later FromEnvironment
 * gets the same folders, even if the working directory has changed.
 */
#include "common/SiteFolders.h"

#include "common/ProgramFolder.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

std::optional<std::filesystem::path> FromVariable(const char* name)
{
    const char* value = std::getenv(name);
    // A variable set to an empty text counts as unset.
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::filesystem::path(value);
}

// Takes "--name DIR" or "--name=DIR" out of argv when present.
std::optional<std::filesystem::path> TakeOption(int& argc, char** argv, std::string_view name)
{
    // A repeated option overwrites this, so the last one given wins.
    std::optional<std::filesystem::path> found;
    // Starts behind the program's name. Kept arguments move down in place: {prog, --data-dir, /d,
    // -x} becomes {prog, -x} with argc 2.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") {
            // A bare "--" ends the options: it and everything after it stay in argv unread.
            while (i < argc)
                argv[kept++] = argv[i++];
            break;
        }
        if (argument == name) {
            if (i + 1 >= argc || *argv[i + 1] == '\0')
                throw std::invalid_argument(std::string(name) + " needs a folder");
            found = argv[++i];
        } else if (argument.starts_with(name) && argument.size() > name.size() && argument[name.size()] == '=') {
            const std::string_view value = argument.substr(name.size() + 1);
            if (value.empty())
                throw std::invalid_argument(std::string(name) + " needs a folder");
            found = std::filesystem::path(value);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // The shortened argv must still end in a null pointer, as main's does.
    argv[argc] = nullptr;
    return found;
}

SiteFolders Settle(std::optional<std::filesystem::path> data, std::optional<std::filesystem::path> logs)
{
    if (!data)
        data = FromVariable(SiteFolders::DataVariable);
    if (!logs)
        logs = FromVariable(SiteFolders::LogVariable);
    SiteFolders folders;
    folders.Data = data ? std::filesystem::absolute(*data) : ProgramFolder();
    folders.Logs = logs ? std::filesystem::absolute(*logs) : folders.Data;
    ::setenv(SiteFolders::DataVariable, folders.Data.c_str(), 1);
    ::setenv(SiteFolders::LogVariable, folders.Logs.c_str(), 1);
    return folders;
}

} // namespace

SiteFolders SiteFolders::Choose(int& argc, char** argv)
{
    std::optional<std::filesystem::path> data = TakeOption(argc, argv, "--data-dir");
    std::optional<std::filesystem::path> logs = TakeOption(argc, argv, "--log-dir");
    return Settle(std::move(data), std::move(logs));
}

SiteFolders SiteFolders::FromEnvironment()
{
    return Settle(std::nullopt, std::nullopt);
}
