#pragma once

#include "client/PmsErrors.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One element of an answer that holds text: its name (with the names of
// the elements around it below the root, joined by '.') and its text.
struct PmsResponseField {
    std::string Name;
    std::string Value;
};

// An answer of the interface server, read from the text that came before
// its NUL. The text comes from the network, so everything is checked: it
// must be UTF-8 and a well-formed document with a root element.
class PmsResponse {
public:
    static PmsResponse Parse(std::string_view text);

    const std::string& Root() const { return root_; }
    // The elements without child elements, in document order.
    const std::vector<PmsResponseField>& Fields() const { return fields_; }
    // The text of the first field of that name, if there is one.
    std::optional<std::string> Field(std::string_view name) const;

    // One "Name: text" line per field.
    std::string Readable() const;
    // pmsclient's exit code for this answer: 0 for result code 200 and for
    // an answer without one (the police kind's), 1 for any other.
    int ExitCode() const;

private:
    std::string root_;
    std::vector<PmsResponseField> fields_;
};
