#pragma once

#include "request/MessageHandler.h"

#include <stdexcept>
#include <string>

class TBasePolice;
class TLogFile;
struct TGuest;

// A GenderID that is no whole number: the guest has no text.
class InvalidGender : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The guest's XML: plain concatenation, field texts unescaped,
// IdCardTypeID always 11 and SalutationID the GenderID plus one. Throws
// InvalidGender when GenderID is no whole number.
std::string GuestToXml(const TGuest& Guest);

// Answers every police request, whatever it holds, with the police driver's
// current guest. No driver installed, a driver that raises or a guest
// without a numeric GenderID end HandleMessage with an exception: nothing is
// sent and the listener closes the connection.
class TPoliceMessageHandler final : public TMessageHandler {
public:
    TPoliceMessageHandler(TLogFile& LogFile, TBasePolice* Driver) : log_(LogFile), driver_(Driver) {}
    void HandleMessage(TConnection& Connection, const std::string& RequestText) override;

private:
    // Builds, logs and writes the response; a failed write is dropped.
    void SendResponse(TConnection& Connection, const TGuest* Guest);

    TLogFile& log_;
    TBasePolice* const driver_;
};
