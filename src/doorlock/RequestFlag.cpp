#include "doorlock/RequestFlag.h"

#include <algorithm>
#include <cctype>

bool ParseRequestFlag(std::string_view text)
{
    auto equalsIgnoringCase = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    if (equalsIgnoringCase(text, "true"))
        return true;
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
        digits.remove_prefix(1);
    const bool isNumber = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    return isNumber && digits.find_first_not_of('0') != std::string_view::npos;
}
