#pragma once

#include "config/LogFile.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The operator's messages and the log's entries as they come, fanned out
// to every console page that follows them. Each follower has a queue of its own, at most
// QueueLimit lines: a follower that does not keep up loses its oldest lines
// (and is told how many) instead of making memory grow. Publishing never
// waits for a follower.
class LiveLog final : public LogEntryFollower {
public:
    static constexpr std::size_t QueueLimit = 256;
    // Followers at most: each holds a connection of the console's.
    static constexpr std::size_t MaxFollowers = 8;

    struct Lines {
        std::vector<std::string> Texts;
        std::size_t Dropped = 0;  // lost before these, since the last take
    };

    class Follower {
    public:
        ~Follower();
        Follower(const Follower&) = delete;
        Follower& operator=(const Follower&) = delete;
        // The lines queued since the last take, waiting up to timeout for
        // one; nothing once the log is closed.
        std::optional<Lines> Take(std::chrono::milliseconds timeout);

    private:
        friend class LiveLog;
        struct Queue;
        Follower(LiveLog& log, std::list<std::shared_ptr<Queue>>::iterator queue);

        LiveLog& log_;
        std::list<std::shared_ptr<Queue>>::iterator queue_;
    };

    LiveLog() = default;
    LiveLog(const LiveLog&) = delete;
    LiveLog& operator=(const LiveLog&) = delete;

    void Publish(const std::string& line);
    void Entry(std::string_view text) override { Publish(std::string(text)); }
    // A new follower, or nothing when MaxFollowers already follow or the
    // log is closed. The follower must go before the log.
    std::unique_ptr<Follower> Follow();
    // Wakes every follower; Take gives nothing from then on.
    void Close();
    std::size_t Followers() const;

private:
    mutable std::mutex mutex_;
    std::list<std::shared_ptr<Follower::Queue>> queues_;
    bool closed_ = false;
};
