// What the console takes from a request and puts into its answers: the
// session cookie found in any Cookie header, and outside text made safe for
// HTML, JSON and server-sent events.

#include "console/CookieHeader.h"
#include "console/WebText.h"

#include <cstdio>
#include <cstdlib>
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
