#pragma once

#include "fias/FiasKeyHandler.h"
#include "fias/FiasRecord.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

// Carries out the link's key records through the handler on a thread of its
// own, one record at a time, so that a slow encoder does not hold up the
// link. The answers wait here until the link's thread takes them: only that
// thread writes to the connection. After each record the worker calls
// Done, from its own thread, so that the link's thread wakes up and looks.
class FiasKeyWorker {
public:
    using Log = std::function<void(std::string_view)>;

    FiasKeyWorker(FiasKeyHandler& handler, Log log, std::function<void()> done);
    // Stops.
    ~FiasKeyWorker();
    FiasKeyWorker(const FiasKeyWorker&) = delete;
    FiasKeyWorker& operator=(const FiasKeyWorker&) = delete;

    void Start();
    bool IsRunning() const { return thread_.joinable(); }
    // Joins the thread after the record it has, if any. Records handed over
    // later are not taken.
    void Stop();

    // Takes the record (moved from) when the worker is free; false, with
    // the record left as it was, while it is busy with another one.
    bool TryTake(FiasRecord& request);
    // The answers made since the last call, in order.
    std::deque<FiasRecord> TakeAnswers();
    // Answers made but not taken.
    std::size_t WaitingAnswers() const;

private:
    void Work();

    FiasKeyHandler& handler_;
    const Log log_;
    const std::function<void()> done_;

    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::optional<FiasRecord> job_;
    bool busy_ = false;              // a record was taken and is not done
    std::deque<FiasRecord> answers_;
    bool stopping_ = false;

    std::thread thread_;
};
