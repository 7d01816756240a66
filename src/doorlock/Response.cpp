#include "doorlock/Response.h"

#include "config/LogFile.h"
#include "request/ResponseSending.h"

std::string ResponseToXml(const TResponse& Response)
{
    return "<DoorResponse><RequestID>" + Response.RequestID + "</RequestID><ResultCode>" + Response.ResultCode +
           "</ResultCode><ResultMessage>" + Response.ResultMessage + "</ResultMessage><CardNo>" +
           std::to_string(Response.CardNo) + "</CardNo></DoorResponse>";
}

void SendResponse(TConnection& Connection, const TResponse& Response, TLogFile& LogFile)
{
    SendResponseText(Connection, ResponseToXml(Response), &LogFile);
}
