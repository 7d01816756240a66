#pragma once

// What the Linux and the Windows stand-in libraries write alike: the texts
// in the caller's buffers, the serial numbers and the journal's forms of
// the arguments. Standard C++17 only: the Windows DLL is built from it too.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

// Copies GBK text into a caller's buffer of the given size: cut at a
// character boundary so that it fits with its zero byte.
inline void CopyOut(char* buffer, std::size_t size, std::string_view gbk)
{
    if (buffer == nullptr || size == 0)
        return;
    std::size_t length = 0;
    while (length < gbk.size()) {
        const auto lead = static_cast<unsigned char>(gbk[length]);
        const std::size_t step = (lead >= 0x81 && lead <= 0xFE && length + 1 < gbk.size()) ? 2 : 1;
        if (length + step > size - 1)
            break;
        length += step;
    }
    std::memcpy(buffer, gbk.data(), length);
    buffer[length] = '\0';
}

// A card's serial: zero-padded decimal digits.
inline std::string SerialText(std::int64_t serial)
{
    char text[32];
    std::snprintf(text, sizeof text, "%010lld", static_cast<long long>(serial));
    return text;
}

// "yyyy-mm-dd hh:nn"
inline bool IsMinuteTime(std::string_view text)
{
    constexpr std::string_view form = "dddd-dd-dd dd:dd";
    if (text.size() != form.size())
        return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (form[i] == 'd' ? !digit : text[i] != form[i])
            return false;
    }
    return true;
}

// The journal's form of a text argument (given in UTF-8): quoted, quotes
// and backslashes escaped, control characters as \xNN.
inline std::string JournalQuoted(std::string_view utf8)
{
    std::string out = "\"";
    for (const char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escaped;
        } else
            out += c;
    }
    return out + "\"";
}

// The journal's form of a password: never the password itself.
inline std::string JournalHidden(const char* secret)
{
    return secret == nullptr ? "null" : "<hidden>";
}

// The journal's form of an output argument: what it is, or null.
inline std::string JournalOut(const void* pointer, const char* what)
{
    return pointer == nullptr ? "null" : what;
}
