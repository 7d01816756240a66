#pragma once

#include <string>

// The CSRF token in a console page's forms; empty when it has none.
inline std::string CsrfTokenOf(const std::string& page)
{
    const std::string marker = "name=\"csrf\" value=\"";
    const std::size_t at = page.find(marker);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + marker.size();
    return page.substr(start, page.find('"', start) - start);
}
