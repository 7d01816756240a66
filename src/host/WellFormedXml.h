#pragma once

#include <optional>
#include <string>
#include <string_view>

// Checks UTF-8 text with a conformant XML 1.0 parser (expat): one root
// element, nothing but comments, processing instructions and blanks around
// it, balanced tags, unique attributes, valid names and character
// references. A document type declaration is refused outright, so no
// request can make the parser read a file or expand its own entities.
// Returns nothing when the text is well-formed, else the parser's reason.
std::optional<std::string> CheckWellFormedXml(std::string_view text);
