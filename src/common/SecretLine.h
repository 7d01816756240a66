#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>

// Reads a secret (a password) given on standard input rather than on the
// command line, where every user of the machine could see it.
//
// The first line of in, without its line end ("\n" or "\r\n"); nothing when
// in holds no line at all. When in is standard input and that is a
// terminal, the prompt goes to standard error and what is typed is not
// echoed.
std::optional<std::string> ReadSecretLine(std::istream& in, std::string_view prompt);
