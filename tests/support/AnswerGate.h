#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Lets a test hold a key handler's answers back: the answering thread
// passes the gate, which waits while it is held, and the test can wait
// until an answer is under way. Thread-safe.
class AnswerGate {
public:
    void Hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Release()
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Whether an answer got under way within the patience.
    bool AwaitAnswering(std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [this] { return answering_; });
    }

protected:
    // For the answering thread: marks an answer under way and waits while
    // the gate is held.
    void Pass()
    {
        std::unique_lock lock(mutex_);
        answering_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
    }
    // For the answering thread: the answer is made.
    void Passed()
    {
        std::lock_guard lock(mutex_);
        answering_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool answering_ = false;
};
