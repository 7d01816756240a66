#pragma once

#include <string>

class TConnection;
class TLogFile;

namespace hand {

// One response to one hand-tag request; every field is text and starts
// empty. RequestID is never filled.
struct TResponse {
    std::string RequestID;
    std::string ResultCode;  // "200" success, "500" failure
    std::string ResultMessage;
    std::string HandNo;
};

// The DoorResponse text by plain concatenation, nothing escaped.
std::string ResponseToXml(const TResponse& Response);

// Writes the response text and one NUL byte; a failed write is logged with
// the error's message and otherwise ignored.
void SendResponse(TConnection& Connection, const TResponse& Response, TLogFile& LogFile);

} // namespace hand
