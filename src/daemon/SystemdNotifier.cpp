/*
 * Reports state to systemd through sd_notify and limits how often status and watchdog messages go
 * out.
 */
#include "daemon/SystemdNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

SystemdNotifier::SystemdNotifier()
{
    std::uint64_t microseconds = 0;
    // The interval stays 0 when no watchdog is expected, which turns WatchdogPass off.
    if (::sd_watchdog_enabled(0, &microseconds) > 0)
        watchdogInterval_ = std::chrono::microseconds(microseconds);
}

void SystemdNotifier::Ready(const std::string& status) const
{
    ::sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void SystemdNotifier::Status(const std::string& status)
{
    if (status == lastStatus_)
        return;
    lastStatus_ = status;
    ::sd_notify(0, ("STATUS=" + status).c_str());
}

void SystemdNotifier::Stopping() const
{
    ::sd_notify(0, "STOPPING=1\nSTATUS=stopping");
}

void SystemdNotifier::WatchdogPass()
{
    if (watchdogInterval_.count() == 0)
        return;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    const Clock::rep half = std::chrono::duration_cast<Clock::duration>(watchdogInterval_ / 2).count();
    Clock::rep last = lastPass_.load();
    // Zero means nothing sent yet, so the first call sends. With a 30-second interval, a call 14
    // seconds later is dropped and one at 15 is sent.
    if (last != 0 && now - last < half)
        return;
    // Of several threads that read the same last, one wins the exchange and sends.
    if (lastPass_.compare_exchange_strong(last, now))
        ::sd_notify(0, "WATCHDOG=1");
}
