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
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = data.find_first_of("\r\n", start);
        text.append("data: ").append(data.substr(start, end - start)).append("\n");
        if (end == std::string_view::npos)
            break;
        start = end + (data.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return text + "\n";
}
