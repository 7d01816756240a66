/*
 * Bridges expat's C callbacks to the XmlEvents interface. ParseWellFormedXml takes the calling
 * thread's parser, resets it and hands over the whole text in one call. The callbacks run inside
 * that call, find the ParseState through expat's user data and forward to the reader, adding byte
 * offsets for text and CDATA sections. The state lives on the stack for one parse, while the
 * parser and its salt stay with the thread.
 */
#include "request/WellFormedXml.h"

#include <expat.h>

#include <limits>
#include <memory>
#include <random>
#include <stdexcept>

namespace {

// The size of a string_view leaves out the terminating NUL, so this is 9.
constexpr std::size_t CdataOpenerLength = std::string_view("<![CDATA[").size();

struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

struct ParseState {
    XML_Parser parser;
    XmlEvents& events;
    bool hasDoctype = false;

    // Expat gives the byte where the current event begins, so the value is meant for use inside a
    // callback.
    std::size_t Offset() const { return static_cast<std::size_t>(XML_GetCurrentByteIndex(parser)); }
};

ParseState& StateOf(void* userData)
{
    return *static_cast<ParseState*>(userData);
}

extern "C" void OnDoctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    ParseState& state = StateOf(userData);
    state.hasDoctype = true;
    // XML_FALSE ends the parse for good instead of suspending it, so XML_Parse returns an error.
    XML_StopParser(state.parser, XML_FALSE);
}

extern "C" void OnStartElement(void* userData, const XML_Char*, const XML_Char** attributes)
{
    StateOf(userData).events.StartElement(attributes);
}

extern "C" void OnEndElement(void* userData, const XML_Char*)
{
    StateOf(userData).events.EndElement();
}

extern "C" void OnCharacterData(void* userData, const XML_Char* text, int length)
{
    ParseState& state = StateOf(userData);
    state.events.Text(std::string_view(text, static_cast<std::size_t>(length)), state.Offset());
}

extern "C" void OnCdataStart(void* userData)
{
    ParseState& state = StateOf(userData);
    // Expat reports where the opener begins: a section opening at byte 20 has its content at 29.
    state.events.CdataStart(state.Offset() + CdataOpenerLength);
}

extern "C" void OnCdataEnd(void* userData)
{
    StateOf(userData).events.CdataEnd();
}

extern "C" void OnComment(void* userData, const XML_Char*)
{
    StateOf(userData).events.CommentOrInstruction();
}

extern "C" void OnProcessingInstruction(void* userData, const XML_Char*, const XML_Char*)
{
    StateOf(userData).events.CommentOrInstruction();
}

// One parser per thread, reset for every text: creating one costs more than
// parsing a short request. Its hash salt is drawn once per thread, not
// from the system for every request.
class ThreadParser {
public:
    ThreadParser() : parser_(XML_ParserCreate("UTF-8")), salt_(std::random_device{}())
    {
        if (!parser_)
            throw std::bad_alloc();
    }

    // Ready for a new document, with the handlers that tell state's events.
    XML_Parser Reset(ParseState& state)
    {
        XML_Parser parser = parser_.get();
        // The text has been decoded as UTF-8 already; an encoding
        // declaration inside it does not change that.
        XML_ParserReset(parser, "UTF-8");
        // The reset drops the salt, the user data and these handlers, so all are set again before
        // any text is parsed.
        XML_SetHashSalt(parser, salt_);
        XML_SetUserData(parser, &state);
        XML_SetStartDoctypeDeclHandler(parser, OnDoctype);
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetElementHandler(parser, OnStartElement, OnEndElement);
        XML_SetCharacterDataHandler(parser, OnCharacterData);
        XML_SetCdataSectionHandler(parser, OnCdataStart, OnCdataEnd);
        XML_SetCommentHandler(parser, OnComment);
        XML_SetProcessingInstructionHandler(parser, OnProcessingInstruction);
        return parser;
    }

private:
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser_;
    unsigned long salt_;
};

} // namespace

std::optional<std::string> ParseWellFormedXml(std::string_view text, XmlEvents& events)
{
    // XML_Parse takes its length as an int, which a longer text would overflow in the cast below.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return "request is too long";
    thread_local ThreadParser threadParser;
    // Reset needs the state's address before it returns the parser, so the parser is filled in
    // afterwards; no callback runs in between.
    ParseState state{nullptr, events};
    const XML_Parser parser = threadParser.Reset(state);
    state.parser = parser;
    // XML_TRUE marks the text as complete, so an empty text or an unclosed root is an error, not a
    // wait for more.
    const XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    // Tested before the status, whose message would only say that parsing was aborted.
    if (state.hasDoctype)
        return "document type declarations are not accepted";
    if (status != XML_STATUS_OK)
        return std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
               std::to_string(XML_GetCurrentLineNumber(parser));
    return std::nullopt;
}
