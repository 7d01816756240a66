#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// What a reader of a document is told while it is parsed, in document
// order. Offsets are byte offsets into the parsed text.
class XmlEvents {
public:
    virtual ~XmlEvents() = default;
    // attributes: name and value in turn, as written, ended by a null.
    virtual void StartElement(const char* const* attributes) = 0;
    virtual void EndElement() = 0;
    // Character data with references decoded and line ends normalised; one
    // run of it may come in several calls. offset is where this call's part
    // begins.
    virtual void Text(std::string_view text, std::size_t offset) = 0;
    // contentOffset: where the section's content begins, after "<![CDATA[".
    virtual void CdataStart(std::size_t contentOffset) = 0;
    virtual void CdataEnd() = 0;
    // A comment or a processing instruction.
    virtual void CommentOrInstruction() = 0;
};

// Parses UTF-8 text with a conformant XML 1.0 parser (expat), telling events
// what it reads: one root element, nothing but comments, processing
// instructions and blanks around it, balanced tags, unique attributes, valid
// names and character references. A document type declaration is refused
// outright, so no request can make the parser read a file or expand its own
// entities. Returns nothing when the text is well-formed, else the parser's
// reason; events may have seen part of a text that is not.
std::optional<std::string> ParseWellFormedXml(std::string_view text, XmlEvents& events);
