/*
 * Turns a request's texts into the values for issuing a card, leaving out KeepConnection.
 */
#include "doorlock/IssueCardRequest.h"

#include "doorlock/RequestFlag.h"

TCardToIssue ReadCardToIssue(const TIssueCardRequest& Request)
{
    // Braced values are evaluated left to right, so a bad check-in throws first.
    return {Request.RegisterId,
            Request.RoomBuildingCode,
            Request.RoomFloorCode,
            Request.RoomNo,
            Request.GuestName,
            TCardIssuer::ParseDateTime(Request.CheckInDate + " " + Request.CheckInTime),
            TCardIssuer::ParseDateTime(Request.CheckOutDate + " " + Request.CheckOutTime),
            ParseRequestFlag(Request.IsCopy)};
}
