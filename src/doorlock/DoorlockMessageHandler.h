#pragma once

#include "host/MessageHandler.h"

class InterfaceHost;

// Serves one door-lock request (IssueCard, ReadCard, EraseCard).
class TDoorlockMessageHandler final : public TMessageHandler {
public:
    explicit TDoorlockMessageHandler(InterfaceHost& Host) : host_(Host) {}
    void HandleMessage(TConnection& Connection, const std::string& RequestText) override;

private:
    InterfaceHost& host_;
};
