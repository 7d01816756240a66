#pragma once

#include <map>
#include <string>
#include <string_view>

// Text from outside made safe for where the console puts it.

// For HTML text and attribute values: & < > " ' as character references.
std::string HtmlEscape(std::string_view text);
// A JSON string literal, quotes included; control characters as \u00XX.
// Bytes above 127 pass as they are (the console's texts are UTF-8).
std::string JsonString(std::string_view text);
// One server-sent event: "event: NAME" when named, then a "data: " line for
// each line of data (CR, LF and CRLF all end a line), then an empty line.
std::string ServerSentEvent(std::string_view event, std::string_view data);
// The fields of an application/x-www-form-urlencoded text (a form's body or
// a query), "+" and %XX decoded; the first value of each name. A broken
// escape is kept as it stands.
std::map<std::string, std::string> ParseForm(std::string_view text);
