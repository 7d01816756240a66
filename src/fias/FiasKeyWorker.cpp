/*
 * Hands single records to a worker thread and collects their answers, all under one mutex. TryTake
 * fills the job slot and marks the worker busy; Work runs the handler unlocked, queues the answer,
 * frees the worker and signals done.
 */
#include "fias/FiasKeyWorker.h"

#include "config/LogFile.h"

#include <exception>
#include <string>

FiasKeyWorker::FiasKeyWorker(FiasKeyHandler& handler, Log log, std::function<void()> done)
    : handler_(handler), log_(std::move(log)), done_(std::move(done))
{
}

FiasKeyWorker::~FiasKeyWorker()
{
    Stop();
}

void FiasKeyWorker::Start()
{
    if (!thread_.joinable())
        thread_ = std::thread([this] { Work(); });
}

void FiasKeyWorker::Stop()
{
    {
        // Set under the mutex, or the worker could miss it between testing its condition and going
        // to sleep. The lock is released before the join because the worker needs it to finish.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool FiasKeyWorker::TryTake(FiasRecord& request)
{
    std::lock_guard lock(mutex_);
    // Tests busy_, not job_: the slot is already empty while the handler runs.
    if (busy_)
        return false;
    busy_ = true;
    job_ = std::move(request);
    work_.notify_one();
    return true;
}

std::deque<FiasRecord> FiasKeyWorker::TakeAnswers()
{
    std::deque<FiasRecord> answers;
    std::lock_guard lock(mutex_);
    answers.swap(answers_);
    return answers;
}

std::size_t FiasKeyWorker::WaitingAnswers() const
{
    std::lock_guard lock(mutex_);
    return answers_.size();
}

// A record taken before Stop is still carried out before the thread ends.
void FiasKeyWorker::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return job_ || stopping_; });
        if (!job_)
            return;
        const FiasRecord request = std::move(*job_);
        job_.reset();
        // Unlocked so that TryTake and TakeAnswers do not wait for the encoder.
        lock.unlock();
        std::optional<FiasRecord> answer;
        {
            // The record's log entries go to the file together, at the
            // points where it might wait, and before its answer is sent.
            const TLogFile::Gathering gathering;
            try {
                answer = handler_.Answer(request);
            } catch (const std::exception& e) {
                log_(std::string("FIAS 处理记录时出错: ") + e.what());
            }
        }
        // The answer and the free worker become visible together under this lock.
        lock.lock();
        if (answer)
            answers_.push_back(std::move(*answer));
        busy_ = false;
        // Runs with the mutex held, so done must not call back into TryTake, TakeAnswers or
        // WaitingAnswers.
        if (done_)
            done_();
    }
}
