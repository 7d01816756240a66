/*
 * Turns an answer's text into a flat list of named fields. Parse checks the encoding, parses the
 * XML and walks the tree once; Field, Readable and ExitCode then work on the copied strings, so
 * the XML document need not outlive Parse.
 */
#include "client/PmsResponse.h"

#include "common/Gbk.h"

#include <pugixml.hpp>

namespace {

// The server's answers are two levels deep; a deeper one is not an answer,
// and walking it without a limit could exhaust the stack.
constexpr int MaxDepth = 16;

void CollectFields(const pugi::xml_node& node, const std::string& prefix, std::vector<PmsResponseField>& fields,
                   int depth = 1)
{
    if (depth > MaxDepth)
        throw PmsResponseError("the answer is nested more than " + std::to_string(MaxDepth) + " elements deep");
    // "<R><A>1</A><B><C>2</C></B></R>" gives the fields "A" with 1 and "B.C" with 2. B has an
    // element inside, so it yields no field itself, while an empty element yields one with empty
    // text.
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const std::string name = prefix + child.name();
        if (child.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; }))
            CollectFields(child, name + ".", fields, depth + 1);
        else
            fields.push_back({name, child.text().get()});
    }
}

} // namespace

PmsResponse PmsResponse::Parse(std::string_view text)
{
    if (!IsValidUtf8(text))
        throw PmsResponseError("the answer is not UTF-8 text");
    pugi::xml_document document;
    const pugi::xml_parse_result result =
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
        throw PmsResponseError(std::string("the answer is not XML: ") + result.description() + " at byte " +
                               std::to_string(result.offset));
    const pugi::xml_node root = document.document_element();
    if (!root)
        throw PmsResponseError("the answer has no root element");
    PmsResponse response;
    response.root_ = root.name();
    CollectFields(root, "", response.fields_);
    return response;
}

std::optional<std::string> PmsResponse::Field(std::string_view name) const
{
    for (const PmsResponseField& field : fields_)
        if (field.Name == name)
            return field.Value;
    return std::nullopt;
}

std::string PmsResponse::Readable() const
{
    std::string text;
    for (const PmsResponseField& field : fields_)
        text += field.Name + ": " + field.Value + "\n";
    return text;
}

int PmsResponse::ExitCode() const
{
    const std::optional<std::string> code = Field("ResultCode");
    // Compared as text and by full name: a ResultCode inside another element has a prefixed name
    // and does not count here.
    return !code || *code == "200" ? 0 : 1;
}
