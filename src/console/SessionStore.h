#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// The console's logged-in sessions: each a random token (the cookie) with
// a CSRF token of its own, ended after IdleLimit without a request of the
// administrator's, and AbsoluteLimit after the login whatever happens. Each
// carries the stamp of the password it was opened with (the caller ends a
// session whose stamp is no longer the stored password's). The caller gives
// the time, so that tests need not wait.
class SessionStore {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes IdleLimit{30};
    static constexpr std::chrono::hours AbsoluteLimit{12};
    // Sessions at most; a new one past it ends the one idle longest.
    static constexpr std::size_t MaxSessions = 64;

    struct Session {
        std::string Token;
        std::string CsrfToken;
        std::string PasswordStamp;
    };

    Session Create(Clock::time_point now, std::string passwordStamp);
    // The session of token; nothing when there is none or it has expired
    // (it is then forgotten). Its idle time restarts when extend is set:
    // a page's own refreshes and streams do not extend it.
    std::optional<Session> Find(const std::string& token, Clock::time_point now, bool extend = true);
    void End(const std::string& token);
    // Ends every session but the one of token, which carries passwordStamp
    // from now on (after a password change made in that session).
    void EndAllBut(const std::string& token, const std::string& passwordStamp);

    // 32 random bytes in hex.
    static std::string RandomToken();
    // Whether two tokens are equal, in time that does not tell where they
    // differ.
    static bool SameToken(const std::string& a, const std::string& b);

private:
    struct Entry {
        std::string CsrfToken;
        std::string PasswordStamp;
        Clock::time_point Created;
        Clock::time_point LastUsed;
    };

    static bool Expired(const Entry& entry, Clock::time_point now);

    std::mutex mutex_;
    std::map<std::string, Entry> sessions_;
};
