#pragma once

#include "common/Clock.h"
#include "common/FileDescriptor.h"
#include "fias/FiasKeyHandler.h"
#include "fias/FiasLink.h"
#include "fias/FiasReconnectPause.h"
#include "fias/FiasSettings.h"
#include "net/RateLimitedCount.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TLogFile;

// The key-card link's connection to the PMS. As the client it connects to
// the settings' Host:Port and reconnects after a pause that doubles from
// FirstRetry up to LastRetry (back to FirstRetry once a link stayed up for
// StableLink); as
// the server it listens on Host:Port (empty: every IPv4 address) for one
// PMS at a time, a new connection replacing the old, admitting only the
// allowed PMS addresses as the XML listener does.
//
// One thread owns the socket and the link; one worker thread carries out
// key records through the handler, one at a time. A key record that
// arrives while the worker is busy is answered at once with the handler's
// AnswerBusy. Every record sent and received is logged; the memo callback
// is told, from the link's thread, when the link comes up and goes down.
// Refused peers, records that cannot be read and dropped frames are logged
// at most once per RefusalLogInterval each: the first at once, then counted.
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

private:
    using Time = FiasLink::Time;

    void Listen();
    void Run();
    void WakeUp();
    bool Connect();
    void Accept();
    void OpenConnection(asio::ip::tcp::socket socket);
    void ReadConnection();
    void CloseConnection();
    void ScheduleRetry();
    void Apply(FiasLink::Actions actions);
    void HandOver(FiasRecord request);
    bool Write(const std::string& bytes);
    void TakeAnswers();
    void Work();
    void Log(std::string_view line);
    void CountDropped(const FiasLink::Actions& actions);

    const FiasSettings settings_;
    FiasKeyHandler& handler_;
    TLogFile& log_;
    const std::string allowedPmsAddresses_;
    const Memo memo_;
    FiasLink link_;
    // Empty: every peer may connect.
    std::optional<std::vector<asio::ip::address>> allowedPeers_;
    RateLimitedCount refusedPeers_;
    RateLimitedCount malformedRecords_;
    RateLimitedCount droppedInput_;

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::optional<asio::ip::tcp::socket> socket_;
    std::string peer_;               // address:port of the open connection
    bool cameUp_ = false;            // the open connection's link came up
    FiasReconnectPause reconnectPause_;
    Time upSince_{};                 // when the open connection's link came up
    Time nextAttempt_{};
    std::string lastConnectError_;   // logged once until it changes
    FileDescriptor wake_;            // an eventfd: answers or stop

    // Guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable work_;
    std::optional<FiasRecord> job_;
    bool busy_ = false;              // the worker has a record
    std::deque<FiasRecord> answers_; // made by the worker, not yet sent
    bool stopping_ = false;
    bool workerStopping_ = false;

    std::thread ioThread_;
    std::thread workerThread_;
};
