/*
 * Lays the response's fields between fixed tags as views, adds up their lengths and appends them
 * to a string reserved at that size.
 */
#include "doorlock/Response.h"

#include <string_view>

// One allocation for the whole text: it is made for every answer.
std::string ResponseToXml(const TResponse& Response)
{
    // Kept in a named variable because the views only point at its characters, which must last
    // until the final append.
    const std::string cardNo = std::to_string(Response.CardNo);
    const std::string_view pieces[] = {
        "<DoorResponse><RequestID>",    Response.RequestID,
        "</RequestID><ResultCode>",     Response.ResultCode,
        "</ResultCode><ResultMessage>", Response.ResultMessage,
        "</ResultMessage><CardNo>",     cardNo,
        "</CardNo></DoorResponse>",
    };
    std::size_t size = 0;
    for (const std::string_view piece : pieces)
        size += piece.size();
    std::string text;
    text.reserve(size);
    for (const std::string_view piece : pieces)
        text += piece;
    return text;
}
