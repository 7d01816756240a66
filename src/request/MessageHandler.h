#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The accepted connection as a handler sees it: something to write the
// response on. Write sends all bytes in one write and throws
// std::system_error when that fails.
class TConnection {
public:
    virtual ~TConnection() = default;
    virtual void Write(std::string_view bytes) = 0;
};

// One handler object serves exactly one request: the listener creates it,
// calls HandleMessage once and frees it. HandleMessage sends its own
// response; an error it does not handle leaves it as an exception, and the
// listener then closes the connection.
// What a handler read of its request, for whoever counts requests: its
// type and, for an IssueCard, the card's room (building, floor and room
// joined) and copy flag.
struct RequestFacts {
    std::string Type = {};
    std::string Room = {};
    bool Copy = false;
};

class TMessageHandler {
public:
    virtual ~TMessageHandler() = default;
    // RequestText: the request decoded from UTF-8 (UTF-8 inside the program).
    virtual void HandleMessage(TConnection& Connection, const std::string& RequestText) = 0;

    // What HandleMessage read of its request, so that nobody parses it a
    // second time; none when it read no document (a request that is not
    // one, or a kind that reads requests its own way).
    const std::optional<RequestFacts>& Facts() const { return facts_; }

protected:
    void TellFacts(RequestFacts facts) { facts_ = std::move(facts); }

private:
    std::optional<RequestFacts> facts_;
};
