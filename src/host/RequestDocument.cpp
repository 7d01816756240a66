/*
 * Parses the text of one request and gives access to the root's child elements by position, not by
 * name. The constructor throws MalformedRequest unless the text passes the UTF-8, well-formedness
 * and parser checks, so the methods work only on a document that was accepted. ChildTexts returns
 * decoded texts, while ChildTextRanges returns where such a text stands in the request as sent.
 */
#include "host/RequestDocument.h"

#include "common/Gbk.h"
#include "common/TextCompare.h"
#include "host/WellFormedXml.h"

namespace {

// Only elements use up a position, since the decrement is not reached for other nodes. With
// position 1 in "<r> <a/><b/></r>", the blank is passed over, a lowers the count to 0 and b is
// returned. Past the last element the result is an empty node, which has no children.
pugi::xml_node ChildElement(pugi::xml_node root, std::size_t position)
{
    for (pugi::xml_node child : root.children())
        if (child.type() == pugi::node_element && position-- == 0)
            return child;
    return {};
}

} // namespace

RequestDocument::RequestDocument(std::string_view text) : text_(text)
{
    // pugixml lets invalid UTF-8 through; the wire carries UTF-8 only.
    if (!IsValidUtf8(text))
        throw MalformedRequest("request is not valid UTF-8");
    // pugixml accepts text around the root, several roots and other faults;
    // only what a conformant parser accepts is served.
    if (const auto error = CheckWellFormedXml(text))
        throw MalformedRequest("request is not well-formed XML: " + *error);
    // Whitespace-only element texts are kept: element texts are used as sent.
    const pugi::xml_parse_result result =
        document_.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!result)
        throw MalformedRequest(std::string("request is not an XML document: ") + result.description());
    root_ = document_.document_element();
}

std::string_view RequestDocument::Type() const
{
    // The first attribute that matches in any letter case wins. A missing attribute and an empty
    // one both give an empty result.
    for (pugi::xml_attribute attribute : root_.attributes())
        if (EqualsIgnoringCase(attribute.name(), "type"))
            return TrimBlanksAndControls(attribute.value());
    return {};
}

std::vector<std::string> RequestDocument::ChildTexts() const
{
    std::vector<std::string> texts;
    // An empty element still adds an empty string, so positions stay in step with the elements.
    // Only the first piece of text is taken: "<a>x<b/>y</a>" gives "x".
    for (pugi::xml_node child : root_.children())
        if (child.type() == pugi::node_element)
            texts.emplace_back(child.child_value());
    return texts;
}

std::vector<std::pair<std::size_t, std::size_t>> RequestDocument::ChildTextRanges(std::size_t position) const
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (pugi::xml_node piece : ChildElement(root_, position).children()) {
        // The offset is negative when pugixml has none for the node; such a piece is skipped.
        const std::ptrdiff_t offset = piece.offset_debug();
        if (offset < 0 || static_cast<std::size_t>(offset) > text_.size())
            continue;
        const auto start = static_cast<std::size_t>(offset);
        // Character data runs to the next markup, a CDATA section to its end.
        std::size_t end = std::string_view::npos;
        // In "<r><a>12</a></r>" the text starts at 6 and the next "<" is at 8, giving the range
        // (6, 2). Entities are not decoded here, so a length can exceed that of the parsed text.
        // Other node types leave the end unset and add no range.
        if (piece.type() == pugi::node_pcdata)
            end = text_.find('<', start);
        else if (piece.type() == pugi::node_cdata)
            end = text_.find("]]>", start);
        if (end != std::string_view::npos)
            ranges.emplace_back(start, end - start);
    }
    return ranges;
}

// Extra elements are accepted and returned too. After a normal return the caller may index from 0
// to required - 1 without a further size check.
std::vector<std::string> RequireChildren(const RequestDocument& Document, std::size_t required, std::string_view type)
{
    std::vector<std::string> texts = Document.ChildTexts();
    if (texts.size() < required)
        throw MalformedRequest(std::string(type) + " request has " + std::to_string(texts.size()) + " elements, " +
                               std::to_string(required) + " are required");
    return texts;
}
