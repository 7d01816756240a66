#include "host/WellFormedXml.h"

#include <expat.h>

#include <limits>
#include <memory>
#include <random>
#include <stdexcept>

namespace {

struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

struct CheckState {
    XML_Parser parser;
    bool hasDoctype = false;
};

extern "C" void OnDoctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    auto* state = static_cast<CheckState*>(userData);
    state->hasDoctype = true;
    XML_StopParser(state->parser, XML_FALSE);
}

// One parser per thread, reset for every text: creating one costs more than
// checking a short request. Its hash salt is drawn once per thread, not
// from the system for every request.
class ThreadParser {
public:
    ThreadParser() : parser_(XML_ParserCreate("UTF-8")), salt_(std::random_device{}())
    {
        if (!parser_)
            throw std::bad_alloc();
    }

    // Ready for a new document, with the handlers of this check.
    XML_Parser Reset(CheckState& state)
    {
        // The text has been decoded as UTF-8 already; an encoding
        // declaration inside it does not change that.
        XML_ParserReset(parser_.get(), "UTF-8");
        XML_SetHashSalt(parser_.get(), salt_);
        XML_SetUserData(parser_.get(), &state);
        XML_SetStartDoctypeDeclHandler(parser_.get(), OnDoctype);
        XML_SetParamEntityParsing(parser_.get(), XML_PARAM_ENTITY_PARSING_NEVER);
        return parser_.get();
    }

private:
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser_;
    unsigned long salt_;
};

} // namespace

std::optional<std::string> CheckWellFormedXml(std::string_view text)
{
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return "request is too long";
    thread_local ThreadParser threadParser;
    CheckState state{nullptr};
    const XML_Parser parser = threadParser.Reset(state);
    state.parser = parser;
    const XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    if (state.hasDoctype)
        return "document type declarations are not accepted";
    if (status != XML_STATUS_OK)
        return std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
               std::to_string(XML_GetCurrentLineNumber(parser));
    return std::nullopt;
}
