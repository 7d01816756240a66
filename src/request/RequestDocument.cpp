#include "request/RequestDocument.h"

#include "common/Gbk.h"
#include "common/TextCompare.h"
#include "request/WellFormedXml.h"

// Builds the document from one parse: the root's type attribute, and the
// pieces of text directly inside each of the root's children. A piece of
// character data runs to the next markup of any kind (element, comment,
// processing instruction or CDATA section); each CDATA section is a piece
// of its own, even when empty.
class RequestDocument::Reader final : public XmlEvents {
public:
    explicit Reader(RequestDocument& document) : document_(document) {}

    void StartElement(const char* const* attributes) override
    {
        if (depth_ == 0)
            ReadType(attributes);
        else if (depth_ == 1) {
            document_.childTexts_.emplace_back();
            childHasPiece_ = false;
        }
        ++depth_;
        pieceOpen_ = false;
    }

    void EndElement() override
    {
        --depth_;
        pieceOpen_ = false;
    }

    void Text(std::string_view text, std::size_t offset) override
    {
        if (depth_ != 2)
            return;
        if (!pieceOpen_)
            OpenPiece(offset, false);
        if (firstPiece_)
            document_.childTexts_.back().append(text);
    }

    void CdataStart(std::size_t contentOffset) override
    {
        pieceOpen_ = false;
        if (depth_ == 2)
            OpenPiece(contentOffset, true);
    }

    void CdataEnd() override { pieceOpen_ = false; }

    void CommentOrInstruction() override { pieceOpen_ = false; }

private:
    void ReadType(const char* const* attributes)
    {
        for (; *attributes; attributes += 2)
            if (EqualsIgnoringCase(attributes[0], "type")) {
                document_.type_ = TrimBlanksAndControls(attributes[1]);
                return;
            }
    }

    void OpenPiece(std::size_t offset, bool cdata)
    {
        document_.pieces_.push_back({document_.childTexts_.size() - 1, offset, cdata});
        firstPiece_ = !childHasPiece_;
        childHasPiece_ = true;
        pieceOpen_ = true;
    }

    RequestDocument& document_;
    int depth_ = 0;
    bool pieceOpen_ = false;      // text continues the last piece
    bool childHasPiece_ = false;  // the current child has a piece already
    bool firstPiece_ = false;     // the open piece is its child's first
};

RequestDocument::RequestDocument(std::string_view text) : text_(text)
{
    if (!IsValidUtf8(text))
        throw MalformedRequest("request is not valid UTF-8");
    Reader reader(*this);
    if (const auto error = ParseWellFormedXml(text, reader))
        throw MalformedRequest("request is not well-formed XML: " + *error);
}

std::string_view RequestDocument::Type() const
{
    return type_;
}

std::vector<std::string> RequestDocument::ChildTexts() const
{
    return childTexts_;
}

std::vector<std::pair<std::size_t, std::size_t>> RequestDocument::ChildTextRanges(std::size_t position) const
{
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const TextPiece& piece : pieces_) {
        if (piece.Child != position)
            continue;
        // Character data runs to the next markup, a CDATA section to its end.
        const std::size_t end = piece.Cdata ? text_.find("]]>", piece.Offset) : text_.find('<', piece.Offset);
        if (end != std::string_view::npos)
            ranges.emplace_back(piece.Offset, end - piece.Offset);
    }
    return ranges;
}

std::vector<std::string> RequireChildren(const RequestDocument& Document, std::size_t required, std::string_view type)
{
    std::vector<std::string> texts = Document.ChildTexts();
    if (texts.size() < required)
        throw MalformedRequest(std::string(type) + " request has " + std::to_string(texts.size()) + " elements, " +
                               std::to_string(required) + " are required");
    return texts;
}
