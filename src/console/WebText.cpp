/*
 * Escapes text for HTML, JSON and event streams, and takes form text apart. The functions share no
 * state and work byte by byte; multi-byte UTF-8 characters pass through whole, as their bytes are
 * all above 127.
 */
#include "console/WebText.h"

#include <cstdio>

std::string HtmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string ServerSentEvent(std::string_view event, std::string_view data)
{
    std::string text;
    if (!event.empty())
        text.append("event: ").append(event).append("\n");
    // Empty data still gives one "data: " line, and a line end at the very end gives an empty last
    // one. "a\r\nb" becomes "data: a" and "data: b".
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = data.find_first_of("\r\n", start);
        text.append("data: ").append(data.substr(start, end - start)).append("\n");
        if (end == std::string_view::npos)
            break;
        // CRLF is skipped as one line end; taken singly, it would add an empty line.
        start = end + (data.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return text + "\n";
}

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string FormDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A; the loop's own step then passes the
            // percent sign.
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::map<std::string, std::string> ParseForm(std::string_view text)
{
    // Split at & and = before decoding, so that an encoded %26 or %3D stays part of its value.
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        const std::size_t end = text.find('&');
        const std::string_view pair = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (pair.empty())
            continue;
        const std::size_t equals = pair.find('=');
        // emplace keeps an entry that is already there: "a=1&a=2" gives a the value 1. A name
        // without "=" gets an empty value.
        fields.emplace(FormDecode(pair.substr(0, equals)),
                       equals == std::string_view::npos ? std::string() : FormDecode(pair.substr(equals + 1)));
    }
    return fields;
}
