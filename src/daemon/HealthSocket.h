#pragma once

#include "common/FileDescriptor.h"
#include "common/HealthCheck.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

// The running service's answer to "are you healthy?": a Unix socket in the
// data folder, owner-only, that gives every connection the health lines and
// closes. Asking touches neither the encoder nor the log.
class HealthSocket {
public:
    static constexpr const char* FileName = "lockgated.sock";
    using Checks = std::function<std::vector<HealthCheck>()>;

    // Binds the socket at path (a socket left by a process that ended is
    // replaced; anything else there is not) and answers from a thread of
    // its own. Throws std::system_error when it cannot.
    HealthSocket(std::filesystem::path path, Checks checks);
    // Stops answering and removes the socket.
    ~HealthSocket();
    HealthSocket(const HealthSocket&) = delete;
    HealthSocket& operator=(const HealthSocket&) = delete;

    // One line a check: "ok NAME: DETAIL" or "FAIL NAME: DETAIL".
    static std::string Answer(const std::vector<HealthCheck>& checks);

private:
    void Serve();

    const std::filesystem::path path_;
    const Checks checks_;
    FileDescriptor socket_;
    FileDescriptor wake_;
    std::thread thread_;
};

// Asks the service at path and prints its lines. 0 when every check is ok,
// 1 when one is not or the service does not answer within timeout.
int AskHealth(const std::filesystem::path& path, std::ostream& out,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
