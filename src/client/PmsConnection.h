#pragma once

#include "client/PmsErrors.h"
#include "common/FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// One TCP connection to the interface server, as a PMS holds it: requests
// go out NUL-ended, answers come back NUL-ended. Connecting and every wait
// for an answer give up after the timeout, so nothing hangs.
class PmsConnection {
public:
    // An answer longer than this is not one the server sends.
    static constexpr std::size_t MaxResponseBytes = 1 << 20;

    PmsConnection(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

    // Sends the bytes as they are (FrameRequest gives them their NUL).
    void Send(std::string_view bytes);
    // The next answer, without its NUL. Bytes after the NUL are kept for the
    // next call.
    std::string ReadResponse();

    // A connected non-blocking TCP socket, the name lookup and every
    // address tried within the timeout. Throws PmsConnectionError.
    static FileDescriptor Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

private:
    std::string peer_;
    std::chrono::milliseconds timeout_;
    FileDescriptor socket_;
    std::string pending_;
};
