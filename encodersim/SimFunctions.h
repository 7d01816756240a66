#pragma once

#include <algorithm>
#include <array>
#include <string_view>

// The functions the library exports, by the names encodersim accepts.
inline constexpr std::array<std::string_view, 9> SimFunctions = {
    "SetConfiguration", "ConnectionType", "RenewGuestInfo", "EncodeCard",    "GetCardSnrAfterEncode",
    "ReadCard",         "CancelCard",     "GetErrorStatus", "GetDllVersion",
};

inline bool IsSimFunction(std::string_view name)
{
    return std::find(SimFunctions.begin(), SimFunctions.end(), name) != SimFunctions.end();
}
