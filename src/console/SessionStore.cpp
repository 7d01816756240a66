/*
 * Keeps the sessions in a map from token to entry, in memory only, with one mutex around each
 * access to the map. Expired sessions are not cleared by a timer: Create sweeps them out, and Find
 * drops the one it meets.
 */
#include "console/SessionStore.h"

#include "config/Sodium.h"

#include <sodium.h>

#include <algorithm>
#include <array>

// Either limit is enough, and reaching it exactly counts: a session used a minute ago still ends
// 12 hours after its login.
bool SessionStore::Expired(const Entry& entry, Clock::time_point now)
{
    return now - entry.LastUsed >= IdleLimit || now - entry.Created >= AbsoluteLimit;
}

SessionStore::Session SessionStore::Create(Clock::time_point now, std::string passwordStamp)
{
    Session session{RandomToken(), RandomToken(), std::move(passwordStamp)};
    std::lock_guard lock(mutex_);
    // Swept before the size check, so that a live session is not ended while expired ones take up
    // room.
    std::erase_if(sessions_, [now](const auto& entry) { return Expired(entry.second, now); });
    if (sessions_.size() >= MaxSessions) {
        const auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
            return a.second.LastUsed < b.second.LastUsed;
        });
        sessions_.erase(oldest);
    }
    sessions_[session.Token] = Entry{session.CsrfToken, session.PasswordStamp, now, now};
    return session;
}

std::optional<SessionStore::Session> SessionStore::Find(const std::string& token, Clock::time_point now, bool extend)
{
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(token);
    if (found == sessions_.end())
        return std::nullopt;
    if (Expired(found->second, now)) {
        sessions_.erase(found);
        return std::nullopt;
    }
    // Callers take their time before they get the lock, so an older now can arrive later; the
    // maximum keeps LastUsed from going back.
    if (extend)
        found->second.LastUsed = std::max(found->second.LastUsed, now);
    // A copy, which stays valid when another thread ends the session.
    return Session{found->first, found->second.CsrfToken, found->second.PasswordStamp};
}

void SessionStore::End(const std::string& token)
{
    std::lock_guard lock(mutex_);
    sessions_.erase(token);
}

void SessionStore::EndAllBut(const std::string& token, const std::string& passwordStamp)
{
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [&token](const auto& session) { return session.first != token; });
    // When token has no session, nothing is left and no stamp is set.
    if (const auto kept = sessions_.find(token); kept != sessions_.end())
        kept->second.PasswordStamp = passwordStamp;
}

std::string SessionStore::RandomToken()
{
    EnsureSodium();
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // 32 bytes make 64 digits; the 65th place is for the terminator, which the returned string
    // leaves out.
    std::array<char, bytes.size() * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    return std::string(hex.data(), bytes.size() * 2);
}

bool SessionStore::SameToken(const std::string& a, const std::string& b)
{
    // The sizes are compared first because sodium_memcmp reads the same length from both; two
    // empty tokens do not count as equal.
    return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}
