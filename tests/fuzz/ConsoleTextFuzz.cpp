// What the console takes from a request and puts into its answers: the
// session cookie found in any Cookie header, a form's fields, the Host
// header, the checks on a request's head, and outside text made safe for
// HTML, JSON and server-sent events, and the device token of a browser.

#include "console/CookieHeader.h"
#include "console/DeviceToken.h"
#include "console/HostHeader.h"
#include "console/HttpServer.h"
#include "console/WebText.h"

#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <vector>
#include <string>
#include <string_view>

namespace {

void Fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // A cookie's value never reaches past its pair, nor keeps blanks around it.
    const std::string value = CookieValue(input, "lockgate_session");
    if (value.find(';') != std::string::npos)
        Fail("cookie value holds a ';'");
    if (!value.empty() && (value.front() == ' ' || value.back() == ' '))
        Fail("cookie value keeps its blanks");
    if (!value.empty() && input.find(value) == std::string_view::npos)
        Fail("cookie value is not from the header");

    // A device token: text that was not made under a stamp is never taken
    // under it; one made is taken under its own stamp only.
    const std::string stamp(input);
    if (const auto nonce = DeviceToken::NonceOf(input, "a stamp"); nonce && !input.starts_with(*nonce))
        Fail("device token's nonce not from the token");
    const std::string made = DeviceToken::Make(stamp);
    if (DeviceToken::NonceOf(made, stamp) != made.substr(0, made.find('.')))
        Fail("a made device token is refused");
    if (DeviceToken::NonceOf(made, stamp + "x"))
        Fail("a device token is taken under another stamp");

    // A form's fields: never more than its pairs, never longer than it.
    const std::map<std::string, std::string> form = ParseForm(input);
    std::size_t fieldBytes = 0;
    for (const auto& [name, field] : form)
        fieldBytes += name.size() + field.size();
    if (fieldBytes > input.size())
        Fail("form fields longer than the form");

    // A Host that names anything beyond this server's names is refused; an
    // input that is a name of this server with junk after it is too.
    const std::vector<std::string> names{"192.0.2.10", "console.example"};
    if (IsConsoleHost(input, names)) {
        const std::string lower = [&] {
            std::string text(input);
            for (char& c : text)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return text;
        }();
        if (lower.find("evil") != std::string::npos || lower.find('/') != std::string::npos ||
            lower.find('@') != std::string::npos)
            Fail("a Host naming another server passed");
    }

    // Header lines made of the input: a refusal never throws, and a
    // Transfer-Encoding or Content-Encoding is always refused.
    std::vector<std::pair<std::string, std::string>> headers;
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t end = std::min(input.find('\n', at), input.size());
        const std::string_view line = input.substr(at, end - at);
        const std::size_t colon = line.find(':');
        headers.emplace_back(std::string(line.substr(0, colon)),
                             colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1)));
        at = end + 1;
    }
    const auto refusal = HttpServer::RefuseHead(headers, HttpLimits{});
    for (const auto& [name, field] : headers)
        if ((name == "Transfer-Encoding" || name == "Content-Encoding") && !refusal)
            Fail("a coded body was not refused");

    const std::string html = HtmlEscape(input);
    if (html.find_first_of("<>\"'") != std::string::npos)
        Fail("HTML text keeps a character that ends it");

    const std::string json = JsonString(input);
    for (std::size_t i = 1; i + 1 < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json[i]);
        if (byte < 0x20)
            Fail("JSON string holds a control character");
        if (json[i] == '\\')
            ++i;  // the escaped character
        else if (json[i] == '"')
            Fail("JSON string ends early");
    }

    // Every line of an event is a field; only its end is an empty line.
    const std::string event = ServerSentEvent({}, input);
    if (!event.ends_with("\n\n") || event.find("\r") != std::string::npos)
        Fail("event not ended, or a CR inside");
    std::size_t start = 0;
    while (start < event.size() - 1) {
        const std::size_t end = event.find('\n', start);
        if (event.compare(start, 6, "data: ") != 0)
            Fail("event line that is no data field");
        start = end + 1;
    }
    return 0;
}
