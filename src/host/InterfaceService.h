#pragma once

#include "host/InterfaceHost.h"
#include "host/RequestListener.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

class FiasDoorlockKeys;
class FiasLinkService;
class TraceMonitor;

// How urgent an operator message is, in the journal's numbers.
enum class MessagePriority : int { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// A message for whoever watches the server: the window shows a line in its
// memo, or a message box for an alert; the service writes it to the journal.
struct OperatorMessage {
    MessagePriority Priority = MessagePriority::Info;
    std::string Text;  // UTF-8
    bool Alert = false;
};

// One line of the server's health.
struct HealthCheck {
    std::string Name;
    bool Ok = false;
    std::string Detail;
};

// The server of a running interface host, without a window: the request
// listener on the kind's port and, for the door lock, the key-card link
// when Option.ini turns it on. It starts them in order, stops them in
// reverse, and tells the operator's messages to one listener, from the
// calling thread or from the link's. The window and the service both run
// one.
class InterfaceService {
public:
    using Publish = std::function<void(const OperatorMessage&)>;
    using Clock = std::chrono::steady_clock;

    // heartbeat: called from the listener's accepting thread, about once a
    // second while it takes connections.
    InterfaceService(InterfaceHost& host, Publish publish, RequestListener::Heartbeat heartbeat = {});
    // Stops.
    ~InterfaceService();
    InterfaceService(const InterfaceService&) = delete;
    InterfaceService& operator=(const InterfaceService&) = delete;

    // Starts the listener, then the link. Says what started and what did
    // not, and why (logged too). Returns false when the listener or a
    // configured link did not start; whatever did start keeps running.
    bool Start();
    // Stops the link, then the listener, waiting for every connection
    // thread: the driver, the record store and the log must outlive them.
    void Stop();

    // Tells of records and log entries not written yet: when they appear,
    // grow past 10, 100, ... or clear. Called every few seconds.
    void PollBacklog();

    // The server's health, without touching the encoder or the log.
    std::vector<HealthCheck> Health() const;
    // One line for a status display: where it listens, the link, what waits.
    std::string StatusLine() const;

    const RequestListener* Listener() const { return listener_.get(); }
    const FiasLinkService* Link() const { return link_.get(); }

private:
    void StartListener();
    void ReportListenerNotStarted(const std::system_error& error, std::int32_t port);
    void StartKeyCardLink();
    void Tell(MessagePriority priority, std::string text, bool alert = false) const;

    InterfaceHost& host_;
    const Publish publish_;
    const RequestListener::Heartbeat heartbeat_;
    std::atomic<Clock::rep> lastAcceptPass_{0};  // ticks of Clock; 0 before the first
    bool linkConfigured_ = false;
    bool linkStarted_ = false;
    std::unique_ptr<TraceMonitor> backlog_;
    std::unique_ptr<RequestListener> listener_;
    std::unique_ptr<FiasDoorlockKeys> keys_;
    std::unique_ptr<FiasLinkService> link_;
};
