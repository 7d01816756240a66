#pragma once

#include "common/Clock.h"
#include "console/ConsoleSettings.h"
#include "console/HttpServer.h"
#include "console/LoginLimiter.h"
#include "console/SessionStore.h"
#include "net/RateLimitedCount.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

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
// else needs the administrator password, which gives a session cookie and
// a device token. The password is read from Option.ini at each check, so
// one stored by another program counts at once; a session ends once the
// stored password is no longer the one it was opened with.
// Every POST but the login's needs its session's CSRF token, the login a
// token of the login page. A Host that is no name of this server is 421.
// Logins are limited (LoginLimiter) before the password is hashed, a
// browser with a device token apart from the others, and logged with the
// peer's address; the password itself never is.
class ConsoleServer {
public:
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr const char* CookieName = "lockgate_session";
    // Under HTTPS the cookie carries the prefix that binds it to this
    // origin, Secure and Path=/.
    static constexpr const char* SecureCookieName = "__Host-lockgate_session";
    // The device token of a browser that has logged in (see LoginLimiter):
    // kept DeviceLifetime, or until the password changes.
    static constexpr const char* DeviceCookieName = "lockgate_device";
    static constexpr const char* SecureDeviceCookieName = "__Host-lockgate_device";
    static constexpr std::chrono::hours DeviceLifetime{24 * 180};
    // Lines of a day's log shown at most (the last ones that match).
    static constexpr std::size_t MaxDayLogLines = 2000;
    // Bytes of a log line shown at most; the rest is cut with a mark.
    static constexpr std::size_t MaxDayLogLineBytes = 1024;
    // Bytes of log lines on one page at most.
    static constexpr std::size_t MaxDayLogBytes = 512 * 1024;

    ConsoleServer(ConsoleSettings settings, const ConsoleBackend& backend, const RequestMetrics& metrics,
                  LiveLog& liveLog, const Clock& dayClock = SystemClock::Instance(),
                  SteadyNow steadyNow = [] { return std::chrono::steady_clock::now(); }, HttpLimits limits = {});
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

    // Connections open now, and refused for the caps since start.
    std::size_t ConnectionsOpen() const { return server_ ? server_->ConnectionsOpen() : 0; }
    std::size_t ConnectionsRefused() const { return server_ ? server_->ConnectionsRefused() : 0; }

private:
    struct Caller;
    // Whose password attempt: the limiter's key, and whether it is a known
    // browser's.
    struct Attempt {
        std::string Key;
        bool Known = false;
    };
    using Request = HttpRequest;
    using Response = HttpResponse;

    void Dispatch(const Request& request, Response& response);
    Caller Identify(const Request& request, bool extend = true);
    std::optional<SessionStore::Session> FindSession(const std::string& token, bool extend);
    bool AllowedHost(const Request& request) const;
    bool RefuseForgedPost(const Request& request, Response& response);
    bool PasswordAgain(const Request& request, const Caller& caller, std::string& problem);
    void ShowStatus(const Request& request, Response& response);
    void ShowHealth(const Request& request, Response& response);
    void ShowMetrics(const Request& request, Response& response);
    void ShowLogin(const Request& request, Response& response, std::string_view problem = {});
    void LogIn(const Request& request, Response& response);
    void LogOut(const Request& request, Response& response);
    void ShowLog(const Request& request, Response& response);
    void StreamLog(const Request& request, Response& response);
    void ShowRecords(const Request& request, Response& response);
    void ShowTest(const Request& request, Response& response);
    void ShowSettings(const Request& request, Response& response);
    void ChangePassword(const Request& request, Response& response);
    void RunTest(const Request& request, Response& response, std::string_view operation);
    std::string Cookie() const;
    std::string SessionCookie(const std::string& token, bool clear) const;
    std::string LoginToken() const;
    bool ValidLoginToken(const std::string& token) const;
    std::string DeviceName() const;
    std::string DeviceCookie(const std::string& passwordStamp) const;
    Attempt AttemptOf(const Request& request, const std::string& passwordStamp) const;

    const ConsoleSettings settings_;
    const ConsoleBackend& backend_;
    const RequestMetrics& metrics_;
    LiveLog& liveLog_;
    const Clock& dayClock_;
    const SteadyNow now_;
    SessionStore sessions_;
    // Held while a session is checked against the stored password, and
    // while this console stores a new one.
    std::mutex passwordMutex_;
    LoginLimiter limiter_;
    const HttpLimits limits_;
    // The key of the login page's tokens, new at each start.
    std::string loginKey_;
    RateLimitedCount loginsRefused_;
    std::unique_ptr<HttpServer> server_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
};
