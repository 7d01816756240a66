#pragma once

#include <string>
#include <string_view>

// Conversions at the edges between the program's UTF-8 text and the GBK
// bytes of files and library calls. A character that has no form in the
// target encoding, and a byte that is not valid in the source encoding,
// each become '?'; nothing here throws on bad input.
std::string Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view bytes);
