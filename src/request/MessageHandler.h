#pragma once

#include <string>
#include <string_view>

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
class TMessageHandler {
public:
    virtual ~TMessageHandler() = default;
    // RequestText: the request decoded from UTF-8 (UTF-8 inside the program).
    virtual void HandleMessage(TConnection& Connection, const std::string& RequestText) = 0;
};
