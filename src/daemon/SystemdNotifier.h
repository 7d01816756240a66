#pragma once

#include <atomic>
#include <chrono>
#include <string>

// Tells systemd how the service is doing, when systemd started it
// (NOTIFY_SOCKET); otherwise does nothing. Thread-safe.
class SystemdNotifier {
public:
    SystemdNotifier();

    void Ready(const std::string& status) const;
    // Sent only when it changed.
    void Status(const std::string& status);
    void Stopping() const;
    // A sign of life for the watchdog, sent at most every half of its
    // interval; called often from the thread whose life it proves.
    void WatchdogPass();

    bool WatchdogEnabled() const { return watchdogInterval_.count() > 0; }

private:
    using Clock = std::chrono::steady_clock;

    std::chrono::microseconds watchdogInterval_{0};
    std::atomic<Clock::rep> lastPass_{0};
    std::string lastStatus_;
};
