#pragma once

#include "common/Clock.h"
#include "console/ConsoleSettings.h"
#include "console/LoginLimiter.h"
#include "console/SessionStore.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

class ConsoleBackend;
class LiveLog;
class RequestMetrics;

// The console could not start; what says why, for the operator.
class ConsoleNotStarted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The web console: HTTP, or HTTPS with the settings' certificate, on the
// settings' address, serving the status and log pages, /healthz and
// /metrics from threads of its own.
//
// Status, health and metrics need no login from a loopback peer; everything
// else needs the administrator password, which gives a session cookie.
// Every POST but the login's needs its session's CSRF token. Failed logins
// are limited per peer address and logged with it, as are logins and
// logouts; the password itself never is.
class ConsoleServer {
public:
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr const char* CookieName = "lockgate_session";
    // Lines of a day's log shown at most (the last ones that match).
    static constexpr std::size_t MaxDayLogLines = 2000;

    ConsoleServer(ConsoleSettings settings, const ConsoleBackend& backend, const RequestMetrics& metrics,
                  LiveLog& liveLog, const Clock& dayClock = SystemClock::Instance(),
                  SteadyNow steadyNow = [] { return std::chrono::steady_clock::now(); });
    // Stops.
    ~ConsoleServer();
    ConsoleServer(const ConsoleServer&) = delete;
    ConsoleServer& operator=(const ConsoleServer&) = delete;

    // Binds and starts serving; port 0 takes any free port. Throws
    // ConsoleNotStarted when the certificate or key cannot be used or the
    // address and port cannot be bound.
    void Start();
    // Stops taking connections and ends the live log's streams; returns
    // within a few seconds however slow the browsers are.
    void Stop();

    std::uint16_t Port() const { return port_; }
    bool UsesHttps() const { return settings_.UsesHttps(); }

private:
    struct Caller;

    void Route();
    Caller Identify(const httplib::Request& request);
    bool RefuseForgedPost(const httplib::Request& request, httplib::Response& response);
    void ShowStatus(const httplib::Request& request, httplib::Response& response);
    void ShowHealth(const httplib::Request& request, httplib::Response& response);
    void ShowMetrics(const httplib::Request& request, httplib::Response& response);
    void ShowLogin(const httplib::Request& request, httplib::Response& response);
    void LogIn(const httplib::Request& request, httplib::Response& response);
    void LogOut(const httplib::Request& request, httplib::Response& response);
    void ShowLog(const httplib::Request& request, httplib::Response& response);
    void StreamLog(const httplib::Request& request, httplib::Response& response);
    void ShowRecords(const httplib::Request& request, httplib::Response& response);
    void ShowTest(const httplib::Request& request, httplib::Response& response);
    void ShowSettings(const httplib::Request& request, httplib::Response& response);
    void ChangePassword(const httplib::Request& request, httplib::Response& response);
    void RunTest(const httplib::Request& request, httplib::Response& response, std::string_view operation);
    std::string SessionCookie(const std::string& token, bool clear) const;

    const ConsoleSettings settings_;
    const ConsoleBackend& backend_;
    const RequestMetrics& metrics_;
    LiveLog& liveLog_;
    const Clock& dayClock_;
    const SteadyNow now_;
    SessionStore sessions_;
    LoginLimiter limiter_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
};
