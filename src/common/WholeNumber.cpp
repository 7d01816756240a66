/*
 * Drops one leading plus, then lets from_chars parse the rest.
 */
#include "common/WholeNumber.h"

#include <charconv>

std::optional<std::int32_t> ParseWholeNumber(std::string_view text)
{
    // from_chars takes a '-' but no '+'.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: 2147483648 gives a range error, while "12a" gives 12 without one but
    // stops at the a.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}
