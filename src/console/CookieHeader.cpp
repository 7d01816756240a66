/*
 * Finds one cookie by walking the header's semicolon-separated pairs from the front, comparing
 * names exactly and trimming blanks around each part.
 */
#include "console/CookieHeader.h"

#include "common/TextCompare.h"

std::string CookieValue(std::string_view header, std::string_view name)
{
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        std::string_view pair = TrimBlanks(header.substr(0, end));
        // Moves on before the pair is judged, so that continue cannot loop on the same pair.
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || TrimBlanks(pair.substr(0, equals)) != name)
            continue;
        std::string_view value = TrimBlanks(pair.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = TrimBlanks(value.substr(1, value.size() - 2));
        return std::string(value);
    }
    return {};
}
