/*
 * Joins a response record into one DoorResponse string and hands it to the shared sender together
 * with the log.
 */
#include "kinds/hand/Response.h"

#include "request/ResponseSending.h"

namespace hand {

std::string ResponseToXml(const TResponse& Response)
{
    // An empty field still gets its opening and closing tags.
    return "<DoorResponse><RequestID>" + Response.RequestID + "</RequestID><ResultCode>" + Response.ResultCode +
           "</ResultCode><ResultMessage>" + Response.ResultMessage + "</ResultMessage><HandNo>" + Response.HandNo +
           "</HandNo></DoorResponse>";
}

void SendResponse(TConnection& Connection, const TResponse& Response, TLogFile& LogFile)
{
    SendResponseText(Connection, ResponseToXml(Response), &LogFile);
}

} // namespace hand
