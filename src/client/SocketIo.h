#pragma once

#include "net/SocketWait.h"

#include <netdb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

using SocketDeadline = SocketClock::time_point;

// Sends every byte before the deadline for pmsclient's connections. Throws
// PmsConnectionError: lateError when the deadline passes first, otherwise
// naming peer and the send's error.
void SendAll(int fd, std::string_view bytes, SocketDeadline deadline, const std::string& peer,
             const std::string& lateError);

struct AddressListDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// The stream addresses of host and port, of any family; with passive, the
// ones to listen on. Throws PmsConnectionError when the name is unknown.
AddressList ResolveStream(const std::string& host, std::uint16_t port, bool passive);
