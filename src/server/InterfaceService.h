#pragma once

#include "common/HealthCheck.h"
#include "console/ConsoleSettings.h"
#include "console/DayTally.h"
#include "console/LiveLog.h"
#include "console/RequestMetrics.h"
#include "request/InterfaceHost.h"
#include "server/RequestListener.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

class ConsoleServer;
class FiasDoorlockKeys;
class MeteredKeyHandler;
class FiasLinkService;
class TraceMonitor;
struct ServerStatus;

// How urgent an operator message is, in the journal's numbers.
enum class MessagePriority : int { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// A message for whoever watches the server: the window shows a line in its
// memo, or a message box for an alert; the service writes it to the journal.
struct OperatorMessage {
    MessagePriority Priority = MessagePriority::Info;
    std::string Text;  // UTF-8
    bool Alert = false;
};

// The server of a running interface host, without a window: the request
// listener on the kind's port, for the door lock the key-card link when
// Option.ini turns it on, and the web console when [Console] does. It
// starts them in order, stops them in reverse, and tells the operator's
// messages to one listener, from the calling thread or from the link's,
// and to the console's live log. The window and the service both run one.
class InterfaceService {
public:
    using Publish = std::function<void(const OperatorMessage&)>;
    using Clock = std::chrono::steady_clock;
    // When the kind's start line ("...已经启动...") is told: the window's memo
    // says it as the listener starts, before a failure to bind; the
    // journal only once the listener listens, so that it never says a
    // server started that did not.
    enum class StartLine { BeforeBinding, OnceListening };

    // heartbeat: called from the listener's accepting thread, about once a
    // second while it takes connections.
    InterfaceService(InterfaceHost& host, Publish publish, RequestListener::Heartbeat heartbeat = {},
                     StartLine startLine = StartLine::BeforeBinding);
    // Stops.
    ~InterfaceService();
    InterfaceService(const InterfaceService&) = delete;
    InterfaceService& operator=(const InterfaceService&) = delete;

    // Starts the listener, then the link, then the console. Says what
    // started and what did not, and why (logged too). Returns false when
    // the listener or a configured link did not start; whatever did start
    // keeps running. A console that cannot start is told and logged, and
    // fails the health check, but serving the PMS goes on without it.
    bool Start();
    // Stops the console, the link, then the listener, waiting for every connection
    // thread: the driver, the record store and the log must outlive them.
    void Stop();

    // Tells of records and log entries not written yet: when they appear,
    // grow past 10, 100, ... or clear. Called every few seconds.
    void PollBacklog();

    // The server's health, without touching the encoder or the log.
    std::vector<HealthCheck> Health() const;
    // One line for a status display: where it listens, the link, what waits.
    std::string StatusLine() const;
    // What the console's status page and metrics show.
    ServerStatus Status() const;

    const RequestListener* Listener() const { return listener_.get(); }
    const FiasLinkService* Link() const { return link_.get(); }
    const ConsoleServer* Console() const { return console_.get(); }
    const RequestMetrics& Metrics() const { return metrics_; }

private:
    void StartListener();
    void ReportListenerNotStarted(const std::system_error& error, std::int32_t port);
    void StartKeyCardLink();
    void StartConsole();
    void SeedTally();
    void Tell(MessagePriority priority, std::string text, bool alert = false) const;

    class ConsoleView;

    InterfaceHost& host_;
    const Publish publish_;
    const RequestListener::Heartbeat heartbeat_;
    const StartLine startLine_;
    std::atomic<Clock::rep> lastAcceptPass_{0};  // ticks of Clock; 0 before the first
    bool linkConfigured_ = false;
    bool linkStarted_ = false;
    std::string fiasPeer_;
    std::string encoderMode_;
    Clock::time_point startedAt_ = Clock::now();
    ConsoleSettings consoleSettings_;
    RequestMetrics metrics_;
    DayTally tally_;  // the day at a glance, for the console's status page
    mutable LiveLog liveLog_;  // published to from const Tell
    std::unique_ptr<TraceMonitor> backlog_;
    std::unique_ptr<RequestListener> listener_;
    std::unique_ptr<FiasDoorlockKeys> keys_;
    std::unique_ptr<MeteredKeyHandler> meteredKeys_;  // counts keys_'s answers
    std::unique_ptr<FiasLinkService> link_;
    std::unique_ptr<ConsoleView> consoleView_;
    std::unique_ptr<ConsoleServer> console_;
};
