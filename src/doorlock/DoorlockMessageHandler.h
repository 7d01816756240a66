#pragma once

#include "request/MessageHandler.h"

#include <cstdint>

class InterfaceHost;
struct TIssueCardRequest;

// Serves one door-lock request (IssueCard, ReadCard, EraseCard) through the
// installed driver and answers with a DoorResponse on the same connection.
// A request that is no XML document, lacks one of the IssueCard elements or
// carries a date-time that does not parse ends HandleMessage with an
// exception: nothing is sent and the listener closes the connection.
class TDoorlockMessageHandler final : public TMessageHandler {
public:
    explicit TDoorlockMessageHandler(InterfaceHost& Host) : host_(Host) {}
    void HandleMessage(TConnection& Connection, const std::string& RequestText) override;

private:
    // Each step reports failure when no driver is installed.
    bool IssueCard(const TIssueCardRequest& Request, std::int64_t& CardNo);
    bool ReadCard(std::int64_t& CardNo);
    bool EraseCard();

    InterfaceHost& host_;
};
