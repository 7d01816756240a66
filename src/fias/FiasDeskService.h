#pragma once

#include "common/Clock.h"
#include "common/DateTime.h"
#include "fias/FiasDeskLink.h"
#include "fias/FiasDeskRequests.h"
#include "fias/FiasDeskState.h"
#include "fias/FiasKeyMetrics.h"
#include "fias/FiasReconnectPause.h"
#include "fias/FiasSettings.h"
#include "fias/FiasTransport.h"
#include "net/RateLimitedCount.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// The router's link to one front desk's lockgated: connects to the desk's
// FIAS server as its PMS (FiasDeskLink), reconnecting after the same
// pauses as the link to the PMS, on a thread of its own so that desks do
// not wait for one another.
//
// Key records forwarded from the PMS are sent to the desk as they are;
// the desk's answer goes back to the PMS unchanged through the sink. The
// desk keeps its own one-at-a-time rule: a second record while its encoder
// works is answered BY by the desk. The PMS always gets an answer: UR
// naming the desk at once while the desk's link is down, when it goes down
// with the record outstanding, or when the desk has not answered within
// the settings' DeskTimeout. An answer that matches no outstanding record
// (one that came too late) is logged at a limited rate and dropped. Each
// routed record gets one log line with its KC, the desk and the outcome;
// the memo is told when the desk's link comes up and goes down.
class FiasDeskService {
public:
    using Log = std::function<void(std::string_view)>;
    using Memo = std::function<void(const std::string&)>;
    // Called from the desk's thread with each answer for the PMS.
    using AnswerSink = std::function<void(FiasRecord)>;

    FiasDeskService(FiasDesk desk, FiasSettings::LinkCodePage codePage, std::chrono::milliseconds deskTimeout,
                    Log log, Memo memo, AnswerSink sink, const Clock& clock, FiasLinkTimings timings = {});
    // Stops.
    ~FiasDeskService();
    FiasDeskService(const FiasDeskService&) = delete;
    FiasDeskService& operator=(const FiasDeskService&) = delete;

    void Start();
    // Ends the desk's link (LE, at most EndWait for the desk's) and joins
    // the thread; records still outstanding are answered UR.
    void Stop();

    // Passes a key record on to the desk; from any thread.
    void Forward(FiasRecord request);

    FiasDeskState State() const;
    const FiasDesk& Desk() const { return desk_; }

private:
    using Time = FiasDeskLink::Time;

    void Run();
    bool Connect();
    void OpenConnection(FileDescriptor connection);
    void ReadConnection();
    void CloseConnection(std::string_view why);
    void Apply(FiasDeskLink::Actions actions);
    void TakeRequests();
    void SendRequest(FiasRecord request);
    void Deliver(const FiasRecord& request, FiasRecord answer);
    void Refuse(const FiasRecord& request, const std::string& text);
    void SetUp(bool up);
    std::string Name() const;

    const FiasDesk desk_;
    const std::chrono::milliseconds deskTimeout_;
    const Log log_;
    const Memo memo_;
    const AnswerSink sink_;
    const Clock& clock_;
    FiasDeskLink link_;
    FiasDeskRequests outstanding_;
    FiasReconnectPause reconnectPause_;
    RateLimitedCount unmatched_;
    RateLimitedCount malformed_;
    Time upSince_{};
    Time nextAttempt_{};

    mutable std::mutex mutex_;
    std::deque<FiasRecord> incoming_;
    FiasDeskState state_;

    std::atomic<bool> stopping_ = false;
    FiasTransport transport_;
    std::thread thread_;
};
