/*
 * Builds the XML text of an IssueCard request and of a DoorResponse by joining fixed markup with
 * the caller's values, which go in unescaped.
 */
#pragma once

// The PMS's door-lock requests and lockgate's answers, as the end-to-end
// tests send and expect them.

#include <cstdint>
#include <string>

inline std::string IssueCardRequest(const std::string& room, const std::string& isCopy, const std::string& keep = "")
{
    // Only room, copy and keep vary; an empty keep leaves out the whole Keep element instead of
    // sending an empty one.
    return "<Request type=\"IssueCard\"><Id>1</Id><RegisterId>R-17</RegisterId><Building>00</Building>"
           "<Floor>01</Floor><Room>" + room + "</Room><Guest>张三</Guest><InDate>2026-12-16</InDate>"
           "<InTime>14:00:00</InTime><OutDate>2026-12-18</OutDate><OutTime>12:00:00</OutTime><Copy>" + isCopy +
           "</Copy>" + (keep.empty() ? "" : "<Keep>" + keep + "</Keep>") + "</Request>";
}

inline std::string Response(const std::string& code, const std::string& message, std::int64_t cardNo)
{
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + code + "</ResultCode><ResultMessage>" + message +
           "</ResultMessage><CardNo>" + std::to_string(cardNo) + "</CardNo></DoorResponse>";
}
