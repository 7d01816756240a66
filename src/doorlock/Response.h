#pragma once

#include <cstdint>
#include <string>

// One response to one door-lock request. RequestID is never filled, so its
// element is always present and empty.
struct TResponse {
    std::string RequestID;
    std::string ResultCode;     // "200" success, "500" failure
    std::string ResultMessage;
    std::int64_t CardNo = 0;
};

// The DoorResponse text, built by plain concatenation: the inserted values
// are fixed texts and digits, so nothing needs escaping.
std::string ResponseToXml(const TResponse& Response);
