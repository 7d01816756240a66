#pragma once

#include <string>

// The value of a hidden field in a console page's forms; empty when it
// has none.
inline std::string HiddenFieldOf(const std::string& page, const std::string& name)
{
    const std::string marker = "name=\"" + name + "\" value=\"";
    const std::size_t at = page.find(marker);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + marker.size();
    return page.substr(start, page.find('"', start) - start);
}

// The CSRF token in a console page's forms; empty when it has none.
inline std::string CsrfTokenOf(const std::string& page)
{
    return HiddenFieldOf(page, "csrf");
}

// The login page's token, which a login must send back.
inline std::string LoginTokenOf(const std::string& page)
{
    return HiddenFieldOf(page, "login");
}

// "name=value" of the Set-Cookie header of an answer that sets cookie
// name; empty when none does. headers: the answer's (name, value) pairs.
template <typename Headers>
std::string SetCookieOf(const Headers& headers, const std::string& name)
{
    for (const auto& [header, value] : headers)
        if (header == "Set-Cookie" && value.starts_with(name + "="))
            return value.substr(0, value.find(';'));
    return {};
}
