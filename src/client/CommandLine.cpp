/*
 * Splits the arguments of a command line into positional words and options, and turns a written
 * timeout into milliseconds. The split checks each option against the caller's two sets and throws
 * at the first bad one, so later lookups meet only known names. All words are views into the
 * arguments, whose text must outlive the result. Timeouts are computed in whole numbers, so no
 * decimal is lost to rounding.
 */
#include "client/CommandLine.h"

#include "client/PmsErrors.h"

#include <charconv>
#include <cstdint>
#include <string>

std::optional<std::string_view> CommandLine::Option(std::string_view name) const
{
    const auto found = Options.find(name);
    // An absent option gives nullopt, while a flag that was given yields an empty value.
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
        // A word with a single dash, such as "-5", counts as positional.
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
        // The next word is taken as the value even if it starts with "--", and the increment keeps
        // it from being read again.
        line.Options[arg] = takesValue ? args[++i] : "";
    }
    return line;
}

namespace {

// Digits only: from_chars alone would also take a sign.
std::optional<std::uint64_t> Digits(std::string_view text)
{
    std::uint64_t value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> TimeoutMilliseconds(std::string_view text)
{
    // Tested before the plain "s", which "250ms" also ends with.
    if (text.ends_with("ms"))
        return Digits(text.substr(0, text.size() - 2));
    if (text.ends_with('s'))
        text.remove_suffix(1);
    const std::size_t point = text.find('.');
    const auto seconds = Digits(text.substr(0, point));
    // Bounding the seconds first keeps the multiplication by 1000 from overflowing.
    if (!seconds || *seconds > 3600)
        return std::nullopt;
    if (point == std::string_view::npos)
        return *seconds * 1000;
    const std::string_view fraction = text.substr(point + 1);
    const auto thousandths = Digits(fraction);
    if (!thousandths || fraction.size() > 3)
        return std::nullopt;
    std::uint64_t milliseconds = *thousandths;
    // Scales by the digits written: "0.25" gives 25, one step makes it 250, while "0.025" stays
    // 25.
    for (std::size_t digits = fraction.size(); digits < 3; ++digits)
        milliseconds *= 10;
    return *seconds * 1000 + milliseconds;
}

} // namespace

std::chrono::milliseconds ParseTimeout(std::string_view text)
{
    const auto ms = TimeoutMilliseconds(text);
    // Still needed after the check on seconds: "3600.5" passes that one but comes to 3600500.
    if (!ms || *ms < 1 || *ms > 3600000)
        throw PmsUsageError("--timeout must be seconds from 0.001 to 3600 (or milliseconds written as 250ms): " +
                            std::string(text));
    return std::chrono::milliseconds(*ms);
}
