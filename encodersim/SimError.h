#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Status codes of the simulated library, as GetErrorStatus reports them.
enum class SimCode : std::int32_t {
    Success = 0,
    NotConnected = 1,
    AccessDenied = 2,
    NoCard = 3,
    BlankCard = 4,
    CardNotValid = 5,
    BadArgument = 6,
    StateError = 7,
};

// A simulated failure: the call returns false and the status reports the
// code and the (UTF-8) message.
class SimError : public std::runtime_error {
public:
    SimError(std::int32_t code, const std::string& message) : std::runtime_error(message), Code(code) {}
    SimError(SimCode code, const std::string& message) : SimError(static_cast<std::int32_t>(code), message) {}

    const std::int32_t Code;
};
