#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class TSysOption;

// The listener's address and limits as the settings give them. The
// listener checks the address texts when it starts and logs what it cannot
// use.
struct ListenerSettings {
    // Empty: every IPv4 address.
    std::string ListenAddress{};
    // IP addresses separated by commas, semicolons or blanks. Empty: every
    // peer may connect.
    std::string AllowedPeers{};
    // A started request not finished within this time closes its
    // connection; so does an answer the peer does not take within it.
    std::chrono::milliseconds RequestTimeout{std::chrono::seconds(60)};
    // Open connections at most; kept below the descriptors free at start.
    std::int64_t MaxConnections = 1000;
    // Open connections from one peer address at most, so that no single
    // host (nor a PMS that leaks connections) takes every slot.
    std::int64_t MaxConnectionsPerAddress = 100;
    // Refused and timed-out connections are logged at most once per interval.
    std::chrono::milliseconds RefusalLogInterval{std::chrono::seconds(10)};

    static ListenerSettings From(const TSysOption& options);
};
