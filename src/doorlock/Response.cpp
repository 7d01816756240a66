#include "doorlock/Response.h"

#include "config/LogFile.h"
#include "host/MessageHandler.h"

#include <system_error>

std::string ResponseToXml(const TResponse& Response)
{
    return "<DoorResponse><RequestID>" + Response.RequestID + "</RequestID><ResultCode>" + Response.ResultCode +
           "</ResultCode><ResultMessage>" + Response.ResultMessage + "</ResultMessage><CardNo>" +
           std::to_string(Response.CardNo) + "</CardNo></DoorResponse>";
}

void SendResponse(TConnection& Connection, const TResponse& Response, TLogFile& LogFile)
{
    SendResponseText(Connection, ResponseToXml(Response), LogFile);
}

void SendResponseText(TConnection& Connection, std::string_view ResponseText, TLogFile& LogFile)
{
    std::string bytes(ResponseText);
    bytes.push_back('\0');
    try {
        Connection.Write(bytes);
    } catch (const std::system_error& e) {
        LogFile.Write(e.what());
    }
}
