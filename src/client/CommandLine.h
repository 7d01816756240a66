#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

// A pmsclient command line split into its words: options ("--name", with a
// value in the next argument when it takes one) and everything else, in
// order. "-h" or "--help" anywhere ends the split with Help set.
struct CommandLine {
    bool Help = false;
    std::vector<std::string_view> Positional;
    std::map<std::string_view, std::string_view> Options;  // a flag's value is empty

    std::optional<std::string_view> Option(std::string_view name) const;
};

// Throws PmsUsageError for an unknown option, one given twice, or one
// without its value.
CommandLine SplitCommandLine(const std::vector<std::string_view>& args,
                             const std::set<std::string_view>& optionsWithValue,
                             const std::set<std::string_view>& flags);

// The value of --timeout, the same in every mode of pmsclient: seconds,
// with up to three decimals ("0.25"), or with the unit written out ("2s",
// "250ms"). From 1 ms to one hour; throws PmsUsageError otherwise.
std::chrono::milliseconds ParseTimeout(std::string_view text);
