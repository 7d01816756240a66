/*
 * One mutex guards the list of queues, their contents and the closed flag. Publish copies a line
 * into each queue and wakes its reader, while Take sleeps on its own queue's condition variable,
 * then empties that queue in one go. Follow adds a queue and the Follower's destructor removes it
 * under the log's mutex.
 */
#include "console/LiveLog.h"

struct LiveLog::Follower::Queue {
    std::deque<std::string> lines;
    std::size_t dropped = 0;
    std::condition_variable ready;
};

LiveLog::Follower::Follower(LiveLog& log, std::list<std::shared_ptr<Queue>>::iterator queue)
    : log_(log), queue_(queue)
{
}

LiveLog::Follower::~Follower()
{
    std::lock_guard lock(log_.mutex_);
    log_.queues_.erase(queue_);
}

std::optional<LiveLog::Lines> LiveLog::Follower::Take(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(log_.mutex_);
    Queue& queue = **queue_;
    queue.ready.wait_for(lock, timeout, [&] { return log_.closed_ || !queue.lines.empty() || queue.dropped > 0; });
    // Tested before the lines are taken, so lines still queued at the close are not delivered. A
    // timeout instead gives a Lines with no texts.
    if (log_.closed_)
        return std::nullopt;
    Lines lines{{std::make_move_iterator(queue.lines.begin()), std::make_move_iterator(queue.lines.end())},
                queue.dropped};
    queue.lines.clear();
    queue.dropped = 0;
    return lines;
}

void LiveLog::Publish(const std::string& line)
{
    std::lock_guard lock(mutex_);
    for (const std::shared_ptr<Follower::Queue>& queue : queues_) {
        // With 256 lines queued, the next one pushes out the oldest and dropped goes from 0 to 1.
        if (queue->lines.size() >= QueueLimit) {
            queue->lines.pop_front();
            ++queue->dropped;
        }
        queue->lines.push_back(line);
        queue->ready.notify_one();
    }
}

std::unique_ptr<LiveLog::Follower> LiveLog::Follow()
{
    std::lock_guard lock(mutex_);
    if (closed_ || queues_.size() >= MaxFollowers)
        return nullptr;
    queues_.push_back(std::make_shared<Follower::Queue>());
    return std::unique_ptr<Follower>(new Follower(*this, std::prev(queues_.end())));
}

void LiveLog::Close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const std::shared_ptr<Follower::Queue>& queue : queues_)
        queue->ready.notify_all();
}

std::size_t LiveLog::Followers() const
{
    std::lock_guard lock(mutex_);
    return queues_.size();
}
