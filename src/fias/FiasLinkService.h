#pragma once

#include "common/Clock.h"
#include "fias/FiasDeskRouter.h"
#include "fias/FiasKeyHandler.h"
#include "fias/FiasKeyWorker.h"
#include "fias/FiasLink.h"
#include "fias/FiasReconnectPause.h"
#include "fias/FiasSettings.h"
#include "fias/FiasTransport.h"
#include "net/RateLimitedCount.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TLogFile;

// The key-card link's connection to the PMS. As the client it connects to
// the settings' Host:Port and reconnects after a pause that doubles from
// FirstRetry up to LastRetry (back to FirstRetry once a link stayed up for
// StableLink); as the server it listens on Host:Port (empty: every IPv4
// address) for one PMS at a time, a new connection replacing the old,
// admitting only the allowed PMS addresses as the XML listener does.
//
// One thread owns the socket (FiasTransport) and the link; one worker
// thread (FiasKeyWorker) carries out key records through the handler, one
// at a time. A key record that arrives while the worker is busy is answered
// at once with the handler's AnswerBusy. Every record sent and received is
// logged; the memo callback is told, from the link's thread, when the link
// comes up and goes down. Refused peers, records that cannot be read and
// dropped frames are logged at most once per RefusalLogInterval each: the
// first at once, then counted.
//
// With desks in the settings the link routes: a key record whose KC names
// a desk goes to that desk's lockgated (FiasDeskRouter) and the desk's
// answer back to the PMS; the worker serves only the own encoder's records
// and refuses unknown codes, as without desks.
class FiasLinkService {
public:
    using Memo = std::function<void(const std::string&)>;

    FiasLinkService(const FiasSettings& settings, FiasKeyHandler& handler, TLogFile& log,
                    std::string allowedPmsAddresses, Memo memo, const Clock& clock = SystemClock::Instance(),
                    FiasLinkTimings timings = {});
    // Stops.
    ~FiasLinkService();
    FiasLinkService(const FiasLinkService&) = delete;
    FiasLinkService& operator=(const FiasLinkService&) = delete;

    // Starts the link unless the settings' mode is Off. Throws
    // std::system_error when the server cannot listen (logged too).
    void Start();
    // Sends LE on an open connection, waits for the PMS's LE (at most the
    // timings' EndWait), closes, and joins every thread: the worker after
    // the answer it is working on, if any.
    void Stop();

    // Server mode: the port listened on (the chosen one for Port 0).
    std::uint16_t ListeningPort() const;
    // Whether a link is up now: a connection whose link start was answered.
    bool IsUp() const { return cameUp_.load(); }
    // The desks' links, in the settings' order; none without desks.
    std::vector<FiasDeskState> DeskStates() const;

private:
    using Time = FiasLink::Time;

    void Run();
    bool Connect();
    void Accept();
    void OpenConnection(FileDescriptor connection);
    void ReadConnection();
    void CloseConnection();
    void LinkCameUp();
    void ScheduleRetry();
    void Apply(FiasLink::Actions actions);
    void LogLinkLines(const FiasLink::Actions& actions);
    void HandOver(FiasRecord request);
    bool Write(const std::string& bytes);
    void TakeAnswers();
    void Log(std::string_view line);

    const FiasSettings settings_;
    FiasKeyHandler& handler_;
    TLogFile& log_;
    const std::string allowedPmsAddresses_;
    const Memo memo_;
    FiasLink link_;
    RateLimitedCount malformedRecords_;
    RateLimitedCount droppedInput_;

    // Written by the link's thread only; read by IsUp.
    std::atomic<bool> cameUp_ = false;  // the open connection's link came up
    FiasReconnectPause reconnectPause_;
    Time upSince_{};                 // when the open connection's link came up
    Time nextAttempt_{};

    std::atomic<bool> stopping_ = false;
    // Declared before the worker: the worker wakes the link's thread
    // through it until it is joined.
    FiasTransport transport_;
    FiasKeyWorker worker_;
    std::unique_ptr<FiasDeskRouter> router_;  // only with desks
    std::thread ioThread_;
};
