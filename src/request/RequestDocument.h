#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A request that cannot be served: HandleMessage ends with it, nothing is
// sent and the listener closes the connection.
class MalformedRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The parsed XML request of the door-lock style protocols: the root's type
// attribute selects the operation, the root's child elements are read by
// position. Element names play no part; comments and processing
// instructions take no position.
class RequestDocument {
public:
    // Throws MalformedRequest for text that is not valid UTF-8 or not a
    // well-formed XML document (see ParseWellFormedXml).
    explicit RequestDocument(std::string_view text);
    RequestDocument(const RequestDocument&) = delete;
    RequestDocument& operator=(const RequestDocument&) = delete;

    // The root's type attribute, its name matched in any letter case, trimmed
    // of leading and trailing characters up to code 32; empty when missing.
    std::string_view Type() const;

    // The texts of the root's child elements in document order, unchanged.
    std::vector<std::string> ChildTexts() const;

    // Where the text of the child element at position lies in the request
    // text, as (offset, length) pieces; empty when there is no such child.
    std::vector<std::pair<std::size_t, std::size_t>> ChildTextRanges(std::size_t position) const;

private:
    class Reader;

    // A run of character data or a CDATA section directly inside a child.
    struct TextPiece {
        std::size_t Child;
        std::size_t Offset;
        bool Cdata;
    };

    std::string_view text_;
    std::string type_;
    // Each child's first piece of text, the text a child stands for.
    std::vector<std::string> childTexts_;
    std::vector<TextPiece> pieces_;
};

// The child texts, at least required of them; throws MalformedRequest naming
// the request type otherwise.
std::vector<std::string> RequireChildren(const RequestDocument& Document, std::size_t required,
                                         std::string_view type);
