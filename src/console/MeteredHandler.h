#pragma once

#include "console/DayTally.h"
#include "console/RequestMetrics.h"
#include "request/MessageHandler.h"

#include <memory>

// A request handler that counts its request in the metrics: the request's
// type, whether the answer said 200, and how long the handler took; and,
// when given a tally, the day's card operations with the card's room and
// a failed answer's message. The inner handler does the work; an
// exception it throws goes on to the listener after the count.
class MeteredHandler final : public TMessageHandler {
public:
    MeteredHandler(std::unique_ptr<TMessageHandler> inner, RequestMetrics& metrics, DayTally* tally = nullptr);
    void HandleMessage(TConnection& Connection, const std::string& RequestText) override;

private:
    std::unique_ptr<TMessageHandler> inner_;
    RequestMetrics& metrics_;
    DayTally* const tally_;
};
