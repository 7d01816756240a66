/*
 * Joins a member-card response record into one DoorResponse string and hands it to the shared
 * sender with a null log pointer.
 */
#include "kinds/member/Response.h"

#include "request/ResponseSending.h"

namespace member {

std::string ResponseToXml(const TResponse& Response)
{
    // Empty fields keep their tags, so a failed read is answered with the same elements as a
    // successful one.
    return "<DoorResponse><RequestID>" + Response.RequestID + "</RequestID><ResultCode>" + Response.ResultCode +
           "</ResultCode><ResultMessage>" + Response.ResultMessage + "</ResultMessage><CardNo>" + Response.CardNo +
           "</CardNo><ExpireDate>" + Response.ExpireDate + "</ExpireDate><GuestName>" + Response.GuestName +
           "</GuestName><Score>" + Response.Score + "</Score><Password>" + Response.Password +
           "</Password></DoorResponse>";
}

void SendResponse(TConnection& Connection, const TResponse& Response)
{
    SendResponseText(Connection, ResponseToXml(Response), nullptr);
}

} // namespace member
