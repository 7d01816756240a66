#pragma once

#include "common/FileDescriptor.h"
#include "net/SocketWait.h"

#include <netdb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// Connecting to a host by name or address with one deadline over the name
// lookup and every address tried, which the caller can also cut short.

// What may end a wait before its deadline: a descriptor (an eventfd) that
// becomes readable when the caller has news, and what to do then. GiveUp
// must consume the news (read the eventfd) and says whether to give up.
struct WaitInterrupt {
    int Fd = -1;
    std::function<bool()> GiveUp;
};

// Why a connection did not come about; what() is the detail (the name
// service's or the system's error text).
class ConnectError : public std::runtime_error {
public:
    enum class Kind {
        NotFound,   // the name is unknown
        Failed,     // every address refused or failed
        TimedOut,   // the deadline passed first
        Stopped,    // the interrupt said to give up
    };
    ConnectError(Kind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}
    Kind Reason() const { return kind_; }

private:
    Kind kind_;
};

struct AddressListDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// The stream addresses of host and port, of any family; with passive, the
// ones to listen on. A numeric address is taken at once; a name is looked
// up in a thread of its own, since the system's lookup cannot be bounded:
// when the deadline passes or the interrupt gives up first, its late result
// is dropped. Throws ConnectError (NotFound, TimedOut, Stopped, Failed).
AddressList ResolveBefore(const std::string& host, std::uint16_t port, bool passive,
                          SocketClock::time_point deadline, const WaitInterrupt& interrupt = {});

// A connected non-blocking TCP socket (close-on-exec) to host and port: the
// addresses are tried in turn, each without blocking, until one connects or
// the deadline passes. Throws ConnectError.
FileDescriptor ConnectBefore(const std::string& host, std::uint16_t port, SocketClock::time_point deadline,
                             const WaitInterrupt& interrupt = {});
