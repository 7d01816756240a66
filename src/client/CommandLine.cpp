#include "client/CommandLine.h"

#include "client/PmsErrors.h"

#include <string>

std::optional<std::string_view> CommandLine::Option(std::string_view name) const
{
    const auto found = Options.find(name);
    return found == Options.end() ? std::nullopt : std::optional(found->second);
}

CommandLine SplitCommandLine(const std::vector<std::string_view>& args,
                             const std::set<std::string_view>& optionsWithValue,
                             const std::set<std::string_view>& flags)
{
    CommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") {
            line.Help = true;
            return line;
        }
        if (!arg.starts_with("--")) {
            line.Positional.push_back(arg);
            continue;
        }
        const bool takesValue = optionsWithValue.contains(arg);
        if (!takesValue && !flags.contains(arg))
            throw PmsUsageError("unknown option " + std::string(arg));
        if (line.Options.contains(arg))
            throw PmsUsageError(std::string(arg) + " given twice");
        if (takesValue && i + 1 == args.size())
            throw PmsUsageError(std::string(arg) + " needs a value");
        line.Options[arg] = takesValue ? args[++i] : "";
    }
    return line;
}
