#pragma once

#include "request/MessageHandler.h"

#include <string>

class TBaseHand;
class TLogFile;

// Serves one hand-tag request (IssueHand, ReadHand, EraseHand) through the
// installed driver and answers with a DoorResponse carrying the tag's
// number. Only the request's type is read. A request that is no XML
// document ends HandleMessage with an exception: nothing is sent and the
// listener closes the connection.
class THandMessageHandler final : public TMessageHandler {
public:
    THandMessageHandler(TLogFile& LogFile, TBaseHand* Driver) : log_(LogFile), driver_(Driver) {}
    void HandleMessage(TConnection& Connection, const std::string& RequestText) override;

private:
    // Each step reports failure when no driver is installed.
    bool IssueHand(std::string& HandNo);
    bool ReadHand(std::string& HandNo);
    bool EraseHand(std::string& HandNo);

    TLogFile& log_;
    TBaseHand* const driver_;
};
