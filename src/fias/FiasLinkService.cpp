#include "fias/FiasLinkService.h"

#include "net/SocketWait.h"
#include "config/LogFile.h"
#include "net/AcceptWaiting.h"
#include "net/AllowedPeers.h"
#include "net/ConnectBefore.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>

namespace {

using SteadyClock = std::chrono::steady_clock;

// A connection attempt to a peer that does not answer gives up after this.
constexpr std::chrono::seconds ConnectTimeout{10};
// A peer that does not take what is sent within this is given up.
constexpr std::chrono::seconds WriteTimeout{10};

std::optional<SteadyClock::time_point> Earlier(std::optional<SteadyClock::time_point> a, SteadyClock::time_point b)
{
    return a ? std::min(*a, b) : b;
}

std::string EndpointText(const asio::ip::tcp::endpoint& endpoint)
{
    return PlainAddress(endpoint.address()).to_string() + ":" + std::to_string(endpoint.port());
}

} // namespace

FiasLinkService::FiasLinkService(const FiasSettings& settings, FiasKeyHandler& handler, TLogFile& log,
                                 std::string allowedPmsAddresses, Memo memo, const Clock& clock,
                                 FiasLinkTimings timings)
    : settings_(settings),
      handler_(handler),
      log_(log),
      allowedPmsAddresses_(std::move(allowedPmsAddresses)),
      memo_(std::move(memo)),
      link_(settings.Mode == FiasSettings::LinkMode::Server ? FiasLink::Role::Server : FiasLink::Role::Client,
            settings.CodePage, clock, timings),
      refusedPeers_(timings.RefusalLogInterval,
                    [](std::size_t count, std::string_view peers) {
                        return "FIAS 拒绝了" + std::to_string(count) +
                               "个不在 AllowedPmsAddresses 中的地址的连接: " + std::string(peers);
                    },
                    [this](std::string_view line) { Log(line); }),
      malformedRecords_(timings.RefusalLogInterval,
                        [](std::size_t count, std::string_view records) {
                            return "FIAS 记录格式错误，已忽略" + std::to_string(count) + "条: " + std::string(records);
                        },
                        [this](std::string_view line) { Log(line); }),
      droppedInput_(timings.RefusalLogInterval,
                    [](std::size_t count, std::string_view kinds) {
                        return "FIAS 丢弃了" + std::to_string(count) + "处无法成帧的输入: " + std::string(kinds);
                    },
                    [this](std::string_view line) { Log(line); }),
      acceptor_(io_),
      reconnectPause_(timings.FirstRetry, timings.LastRetry, timings.StableLink),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (wake_.Get() < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

FiasLinkService::~FiasLinkService()
{
    Stop();
}

void FiasLinkService::Log(std::string_view line)
{
    log_.Write(line);
}

void FiasLinkService::Start()
{
    if (settings_.Mode == FiasSettings::LinkMode::Off || ioThread_.joinable())
        return;
    if (settings_.Mode == FiasSettings::LinkMode::Server)
        Listen();
    else
        Log("FIAS 链路以客户端方式连接 " + settings_.Host + ":" + std::to_string(settings_.Port));
    nextAttempt_ = SteadyClock::now();
    workerThread_ = std::thread([this] { Work(); });
    try {
        ioThread_ = std::thread([this] { Run(); });
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            workerStopping_ = true;
        }
        work_.notify_all();
        workerThread_.join();
        throw;
    }
}

void FiasLinkService::Listen()
{
    asio::ip::address address = asio::ip::address_v4::any();
    if (!settings_.Host.empty()) {
        std::error_code ec;
        address = asio::ip::make_address(settings_.Host, ec);
        if (ec) {
            Log("FIAS Host 的值\"" + settings_.Host + "\"不是有效的 IP 地址，FIAS 链路没有启动");
            throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                    "Fias Host \"" + settings_.Host + "\" is not a valid IP address");
        }
    }
    allowedPeers_ = ParseAllowedPeers(allowedPmsAddresses_, [this](std::string_view line) { Log(line); });
    const asio::ip::tcp::endpoint endpoint(address, settings_.Port);
    try {
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen();
        // A connection reset while queued must not block the accept that
        // follows poll().
        acceptor_.non_blocking(true);
    } catch (const std::system_error& e) {
        std::error_code ec;
        acceptor_.close(ec);
        Log("FIAS 无法在 " + EndpointText(endpoint) + " 上监听: " + e.what() + "，FIAS 链路没有启动");
        throw;
    }
    Log("FIAS 链路正在 " + EndpointText(acceptor_.local_endpoint()) + " 上等待 PMS 连接");
}

std::uint16_t FiasLinkService::ListeningPort() const
{
    std::error_code ec;
    const asio::ip::tcp::endpoint endpoint = acceptor_.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void FiasLinkService::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (ioThread_.joinable()) {
        WakeUp();
        ioThread_.join();
    }
    {
        std::lock_guard lock(mutex_);
        workerStopping_ = true;
    }
    work_.notify_all();
    if (workerThread_.joinable()) {
        workerThread_.join();
        const std::size_t unsent = link_.KeptAnswers() + answers_.size();
        if (unsent > 0)
            Log("FIAS 链路停止时有 " + std::to_string(unsent) + " 条应答未能发送");
    }
    std::error_code ec;
    acceptor_.close(ec);
    refusedPeers_.Flush();
    malformedRecords_.Flush();
    droppedInput_.Flush();
}

void FiasLinkService::WakeUp()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
}

// The link's thread: connects (client) or accepts (server), reads, runs the
// link's timers and sends the worker's answers, until stopped.
void FiasLinkService::Run()
{
    const bool client = settings_.Mode == FiasSettings::LinkMode::Client;
    for (;;) {
        bool stopping;
        {
            std::lock_guard lock(mutex_);
            stopping = stopping_;
        }
        if (stopping && socket_)
            Apply(link_.End(SteadyClock::now()));  // once: later calls do nothing
        if (stopping && !socket_)
            return;
        if (client && !socket_ && SteadyClock::now() >= nextAttempt_) {
            if (!Connect())
                ScheduleRetry();
            continue;
        }

        std::optional<Time> due = socket_ ? link_.NextDeadline() : std::nullopt;
        if (client && !socket_)
            due = Earlier(due, nextAttempt_);
        for (const RateLimitedCount* count : {&refusedPeers_, &malformedRecords_, &droppedInput_})
            due = Earlier(due, count->NextDue());
        pollfd entries[3] = {{wake_.Get(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        if (acceptor_.is_open() && !stopping)
            entries[1].fd = acceptor_.native_handle();
        if (socket_)
            entries[2].fd = socket_->native_handle();
        const int rc = ::poll(entries, 3, PollMilliseconds(due));
        if (rc < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

        if (entries[0].revents != 0) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(wake_.Get(), &count, sizeof count);
            TakeAnswers();
        }
        if (socket_ && entries[2].revents != 0)
            ReadConnection();
        if (entries[1].revents != 0)
            Accept();
        if (socket_)
            Apply(link_.Tick(SteadyClock::now()));
        for (RateLimitedCount* count : {&refusedPeers_, &malformedRecords_, &droppedInput_})
            count->FlushIfDue();
    }
}

// One attempt to reach the PMS at Host:Port; false when it failed or the
// service is stopping. While it waits, the worker's answers are taken (and
// kept by the link until it is up) and a stop ends the attempt at once.
bool FiasLinkService::Connect()
{
    const WaitInterrupt stop{wake_.Get(), [this] {
                                 std::uint64_t count;
                                 [[maybe_unused]] const ssize_t n = ::read(wake_.Get(), &count, sizeof count);
                                 TakeAnswers();
                                 std::lock_guard lock(mutex_);
                                 return stopping_;
                             }};
    std::string error;
    try {
        FileDescriptor connected = ConnectBefore(settings_.Host, settings_.Port, SteadyClock::now() + ConnectTimeout, stop);
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        ::getsockname(connected.Get(), reinterpret_cast<sockaddr*>(&local), &length);
        asio::ip::tcp::socket socket(io_);
        std::error_code ec;
        socket.assign(local.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), connected.Get(), ec);
        if (!ec) {
            connected.Release();
            lastConnectError_.clear();
            OpenConnection(std::move(socket));
            return true;
        }
        error = ec.message();
    } catch (const ConnectError& e) {
        if (e.Reason() == ConnectError::Kind::Stopped)
            return false;
        error = e.what();
    }
    // Logged when it changes: an absent PMS is tried again and again.
    if (error != lastConnectError_) {
        Log("FIAS 无法连接 " + settings_.Host + ":" + std::to_string(settings_.Port) + ": " + error);
        lastConnectError_ = error;
    }
    return false;
}

void FiasLinkService::ScheduleRetry()
{
    nextAttempt_ = SteadyClock::now() + reconnectPause_.AfterFailure();
}

void FiasLinkService::Accept()
{
    std::optional<asio::ip::tcp::socket> socket = AcceptWaiting(acceptor_);
    if (!socket)
        return;
    std::error_code ec;
    const asio::ip::address address = PlainAddress(socket->remote_endpoint(ec).address());
    if (ec)
        return;
    if (allowedPeers_ && std::find(allowedPeers_->begin(), allowedPeers_->end(), address) == allowedPeers_->end()) {
        refusedPeers_.Add(address.to_string());
        return;  // the socket closes here; a connection already open stays
    }
    if (socket_) {
        Log("FIAS 新的连接取代了 " + peer_ + " 的连接");
        CloseConnection();
    }
    OpenConnection(std::move(*socket));
}

void FiasLinkService::OpenConnection(asio::ip::tcp::socket socket)
{
    std::error_code ec;
    const asio::ip::tcp::endpoint remote = socket.remote_endpoint(ec);
    peer_ = ec ? std::string("?") : EndpointText(remote);
    socket.non_blocking(true, ec);
    socket_.emplace(std::move(socket));
    cameUp_ = false;
    Log("FIAS 已连接 " + peer_);
    Apply(link_.Open(SteadyClock::now()));
}

void FiasLinkService::ReadConnection()
{
    char buffer[4096];
    const ssize_t n = ::recv(socket_->native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        Apply(link_.Receive(std::string_view(buffer, static_cast<std::size_t>(n)), SteadyClock::now()));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Log("FIAS 连接被对方关闭: " + peer_);
        CloseConnection();
    }
}

void FiasLinkService::CloseConnection()
{
    if (!socket_)
        return;
    std::error_code ec;
    socket_->shutdown(asio::socket_base::shutdown_both, ec);
    socket_->close(ec);
    socket_.reset();
    link_.Closed();
    Log("FIAS 连接已关闭: " + peer_);
    if (cameUp_ && memo_)
        memo_("FIAS 链路已断开: " + peer_);
    if (settings_.Mode == FiasSettings::LinkMode::Client) {
        const Time now = SteadyClock::now();
        std::optional<FiasReconnectPause::Duration> upFor;
        if (cameUp_)
            upFor = std::chrono::duration_cast<FiasReconnectPause::Duration>(now - upSince_);
        nextAttempt_ = now + reconnectPause_.AfterClose(upFor);
    }
    cameUp_ = false;
}

// Carries out what the link said, in its order: send, log, mark the link
// up, hand key records over, close.
void FiasLinkService::Apply(FiasLink::Actions actions)
{
    for (const std::string& line : actions.LogLines)
        Log(line);
    CountDropped(actions);
    if (!socket_)
        return;
    if (!actions.Bytes.empty() && !Write(actions.Bytes)) {
        CloseConnection();
        return;
    }
    if (actions.CameUp) {
        cameUp_ = true;
        upSince_ = SteadyClock::now();
        if (memo_)
            memo_("FIAS 链路已建立: " + peer_);
    }
    for (FiasRecord& request : actions.KeyRecords) {
        if (!socket_)
            return;
        HandOver(std::move(request));
    }
    if (actions.Close)
        CloseConnection();
}

void FiasLinkService::CountDropped(const FiasLink::Actions& actions)
{
    for (const std::string& text : actions.Malformed)
        malformedRecords_.Add(text);
    for (std::size_t i = 0; i < actions.CutFrames; ++i)
        droppedInput_.Add("被 STX 截断的记录");
    for (std::size_t i = 0; i < actions.LongFrames; ++i)
        droppedInput_.Add("超过 " + std::to_string(FiasRecord::MaxSize) + " 字节的记录");
    if (actions.StrayBytes > 0)
        droppedInput_.Add("记录以外的字节");
}

// The worker takes the record if it is free; otherwise the record is
// answered busy at once and not kept.
void FiasLinkService::HandOver(FiasRecord request)
{
    {
        std::lock_guard lock(mutex_);
        if (!busy_) {
            busy_ = true;
            job_ = std::move(request);
            work_.notify_one();
            return;
        }
    }
    try {
        Apply(link_.Send(handler_.AnswerBusy(request), SteadyClock::now()));
    } catch (const std::exception& e) {
        Log(std::string("FIAS 处理记录时出错: ") + e.what());
    }
}

bool FiasLinkService::Write(const std::string& bytes)
{
    try {
        SendAllBefore(socket_->native_handle(), bytes, SteadyClock::now() + WriteTimeout);
        return true;
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::timed_out)
            Log("FIAS " + peer_ + " 没有在 " + std::to_string(WriteTimeout.count()) + " 秒内收下发送的数据");
        else
            Log("FIAS 向 " + peer_ + " 发送失败: " + e.code().message());
        return false;
    }
}

void FiasLinkService::TakeAnswers()
{
    std::deque<FiasRecord> answers;
    {
        std::lock_guard lock(mutex_);
        answers.swap(answers_);
    }
    for (const FiasRecord& answer : answers)
        Apply(link_.Send(answer, SteadyClock::now()));
}

// The worker's thread: one key record at a time through the handler.
void FiasLinkService::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return job_ || workerStopping_; });
        if (!job_)
            return;
        const FiasRecord request = std::move(*job_);
        job_.reset();
        lock.unlock();
        std::optional<FiasRecord> answer;
        try {
            answer = handler_.Answer(request);
        } catch (const std::exception& e) {
            Log(std::string("FIAS 处理记录时出错: ") + e.what());
        }
        lock.lock();
        if (answer)
            answers_.push_back(std::move(*answer));
        busy_ = false;
        WakeUp();
    }
}
