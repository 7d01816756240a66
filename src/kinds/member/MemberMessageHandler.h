#pragma once

#include "request/MessageHandler.h"

#include <cstdint>
#include <string>
#include <vector>

class TBaseMember;
class TLogFile;

namespace member {
struct TResponse;
}

// Serves one member-card request (WriteMemberCard, ReadMemberCard,
// PrintMemberCard) through the installed driver and answers with a
// DoorResponse. Its log holds the received request, with a print request's
// card password masked, and the one result line. A request that is no XML
// document or lacks a required element ends HandleMessage with an
// exception: nothing is sent and the listener closes the connection.
class TMemberMessageHandler final : public TMessageHandler {
public:
    TMemberMessageHandler(TLogFile& LogFile, TBaseMember* Driver) : log_(LogFile), driver_(Driver) {}
    void HandleMessage(TConnection& Connection, const std::string& RequestText) override;

private:
    // Each step reads the request's elements first and then reports failure
    // when no driver is installed.
    bool WriteCard(const std::vector<std::string>& Children);
    bool ReadCard(bool Flag, std::int32_t Channel, member::TResponse& Response);
    bool PrintCard(const std::vector<std::string>& Children);

    TLogFile& log_;
    TBaseMember* const driver_;
};
