#pragma once

#include <string>

class TConnection;

namespace member {

// One response to one member-card request; every field is text and starts
// empty. RequestID is never filled.
struct TResponse {
    std::string RequestID;
    std::string ResultCode;  // "200" success, "500" failure
    std::string ResultMessage;
    std::string CardNo;
    std::string Password;
    std::string ExpireDate;
    std::string GuestName;
    std::string Score;
};

// The DoorResponse text by plain concatenation, nothing escaped; Password
// is written last.
std::string ResponseToXml(const TResponse& Response);

// Writes the response text and one NUL byte; a failed write is dropped.
void SendResponse(TConnection& Connection, const TResponse& Response);

} // namespace member
