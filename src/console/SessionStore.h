#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// The console's logged-in sessions: each a random token (the cookie) with
// a CSRF token of its own, ended after IdleLimit without a request. The
// caller gives the time, so that tests need not wait.
class SessionStore {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes IdleLimit{30};
    // Sessions at most; a new one past it ends the one idle longest.
    static constexpr std::size_t MaxSessions = 64;

    struct Session {
        std::string Token;
        std::string CsrfToken;
    };

    Session Create(Clock::time_point now);
    // The session of token, its idle time restarted; nothing when there is
    // none or it has expired (it is then forgotten).
    std::optional<Session> Find(const std::string& token, Clock::time_point now);
    void End(const std::string& token);
    // Ends every session but the one of token (after a password change).
    void EndAllBut(const std::string& token);

    // 32 random bytes in hex.
    static std::string RandomToken();
    // Whether two tokens are equal, in time that does not tell where they
    // differ.
    static bool SameToken(const std::string& a, const std::string& b);

private:
    struct Entry {
        std::string CsrfToken;
        Clock::time_point LastUsed;
    };

    std::mutex mutex_;
    std::map<std::string, Entry> sessions_;
};
