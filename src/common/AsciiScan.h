#pragma once

#include <cstddef>
#include <string_view>

// Scans a word of bytes at a time for the few that need attention: nearly
// all the text of a request (its XML, the log's entries) is ASCII without
// control bytes, and a byte-by-byte look costs more than the rest of the
// work on it.

// The length of the text's leading run of ASCII bytes (below 0x80).
std::size_t AsciiPrefixLength(std::string_view text);

// Whether the text holds a C0 control byte (below 0x20, TAB, CR and LF
// among them) or DEL.
bool HasControlByte(std::string_view text);
