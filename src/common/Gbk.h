#pragma once

#include <string>
#include <string_view>

// Conversions at the edges between the program's UTF-8 text and the GBK
// bytes of files and library calls, as Windows code page 936 has them: the
// user-defined areas and the cells GBK leaves empty map to and from the
// private use area U+E000-U+E864, the byte 0xFF to U+F8F5. A character that
// has no form in the target encoding, and a byte (or a lead byte with the
// trail 0x7F) that is not valid in the source encoding, each become one
// '?'; nothing here throws on bad input.
std::string Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view bytes);
