#include "doorlock/RequestFlag.h"

#include "common/TextCompare.h"

#include <cctype>
#include <charconv>
#include <system_error>

bool ParseRequestFlag(std::string_view text)
{
    text = TrimBlanks(text);
    if (EqualsIgnoringCase(text, "true"))
        return true;
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    // Digits with an optional fraction and exponent; not "inf", "nan" or hex.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.'))
        return false;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (end != text.data() + text.size())
        return false;
    // Out of range means a mantissa other than zero: too large or too small
    // for a double, but not zero.
    return ec == std::errc::result_out_of_range || (ec == std::errc() && value != 0);
}
