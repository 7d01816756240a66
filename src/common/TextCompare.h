#pragma once

#include <string_view>

// Small comparisons on texts read from requests and files (ASCII rules).

// Equal but for the letter case of A-Z.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Whether part of text equals part, but for the letter case of A-Z.
inline bool ContainsIgnoringCase(std::string_view text, std::string_view part)
{
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
        if (EqualsIgnoringCase(text.substr(at, part.size()), part))
            return true;
    return false;
}

// Without leading and trailing blanks and tabs.
inline std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Without leading and trailing blanks and control characters (every byte
// up to code 32), as an operator's entry is taken. Bytes of UTF-8's longer
// sequences are all above 127, so a UTF-8 text keeps its other characters.
inline std::string_view TrimBlanksAndControls(std::string_view text)
{
    auto blankOrControl = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && blankOrControl(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blankOrControl(text.back()))
        text.remove_suffix(1);
    return text;
}
