#pragma once

#include "client/FiasConnection.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// The socket on which pmsclient, as the PMS's interface, waits for lockgate
// to connect. Port 0 takes any free port; Port() tells which.
class FiasListener {
public:
    // Throws PmsConnectionError when the address cannot be listened on, or
    // a host name is not found within the timeout.
    FiasListener(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

    std::uint16_t Port() const { return port_; }
    const std::string& Address() const { return address_; }

    // The next connection; throws PmsConnectionError when none came within
    // the timeout.
    std::unique_ptr<FiasConnection> Accept(std::chrono::milliseconds timeout, FiasSettings::LinkCodePage codePage);

private:
    std::unique_ptr<FileDescriptor> socket_;
    std::uint16_t port_ = 0;
    std::string address_;
};
