#pragma once

#include "common/Clock.h"
#include "fias/FiasDeskService.h"
#include "fias/FiasSettings.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The desks of [FiasDesks] behind one link to the PMS: a key record whose
// KC names a desk goes to that desk's link (FiasDeskService, one thread
// each, so records for different desks run at the same time); the desks'
// answers wait here until the PMS link's thread takes them, woken by the
// answered callback. Records for the installation's own encoder, and for
// codes no desk has, are not the router's.
class FiasDeskRouter {
public:
    using Log = FiasDeskService::Log;
    using Memo = FiasDeskService::Memo;

    FiasDeskRouter(const FiasSettings& settings, Log log, Memo memo, std::function<void()> answered,
                   const Clock& clock, FiasLinkTimings timings = {});
    ~FiasDeskRouter();
    FiasDeskRouter(const FiasDeskRouter&) = delete;
    FiasDeskRouter& operator=(const FiasDeskRouter&) = delete;

    void Start();
    void Stop();

    // Passes the record (moved from) to the desk of its KC, compared
    // exactly; false, with the record left as it was, when no desk has it.
    bool Route(FiasRecord& request);
    // The desks' answers since the last call, in the order they came.
    std::deque<FiasRecord> TakeAnswers();
    std::size_t WaitingAnswers() const;

    std::vector<FiasDeskState> States() const;

private:
    const std::function<void()> answered_;
    mutable std::mutex mutex_;
    std::deque<FiasRecord> answers_;
    std::vector<std::unique_ptr<FiasDeskService>> desks_;
};
