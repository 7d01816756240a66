#include "fias/FiasLinkService.h"

#include "config/LogFile.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace {

using SteadyClock = std::chrono::steady_clock;

// A connection attempt to a peer that does not answer gives up after this.
constexpr std::chrono::seconds ConnectTimeout{10};
// A peer that does not take what is sent within this is given up.
constexpr std::chrono::seconds WriteTimeout{10};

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
      reconnectPause_(timings.FirstRetry, timings.LastRetry, timings.StableLink),
      transport_([this](std::string_view line) { Log(line); }, timings.RefusalLogInterval),
      worker_(handler, [this](std::string_view line) { Log(line); }, [this] { transport_.WakeUp(); })
{
    if (!settings.Desks.empty())
        router_ = std::make_unique<FiasDeskRouter>(
            settings, [this](std::string_view line) { Log(line); }, memo_, [this] { transport_.WakeUp(); }, clock,
            timings);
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
        transport_.Listen(settings_.Host, settings_.Port, allowedPmsAddresses_);
    else
        Log("FIAS 链路以客户端方式连接 " + settings_.Host + ":" + std::to_string(settings_.Port));
    nextAttempt_ = SteadyClock::now();
    worker_.Start();
    if (router_)
        router_->Start();
    try {
        ioThread_ = std::thread([this] { Run(); });
    } catch (...) {
        if (router_)
            router_->Stop();
        worker_.Stop();
        throw;
    }
}

std::vector<FiasDeskState> FiasLinkService::DeskStates() const
{
    return router_ ? router_->States() : std::vector<FiasDeskState>();
}

std::uint16_t FiasLinkService::ListeningPort() const
{
    return transport_.ListeningPort();
}

void FiasLinkService::Stop()
{
    stopping_ = true;
    if (ioThread_.joinable()) {
        transport_.WakeUp();
        ioThread_.join();
    }
    if (worker_.IsRunning()) {
        // The desks first: records outstanding there are answered (and
        // counted below) rather than left without a word.
        if (router_)
            router_->Stop();
        worker_.Stop();
        const std::size_t unsent =
            link_.KeptAnswers() + worker_.WaitingAnswers() + (router_ ? router_->WaitingAnswers() : 0);
        if (unsent > 0)
            Log("FIAS 链路停止时有 " + std::to_string(unsent) + " 条应答未能发送");
    }
    transport_.StopListening();
    malformedRecords_.Flush();
    droppedInput_.Flush();
}

// The link's thread: connects (client) or accepts (server), reads, runs the
// link's timers and sends the worker's answers, until stopped.
void FiasLinkService::Run()
{
    const bool client = settings_.Mode == FiasSettings::LinkMode::Client;
    for (;;) {
        const bool stopping = stopping_;
        if (stopping && transport_.IsOpen())
            Apply(link_.End(SteadyClock::now()));  // once: later calls do nothing
        if (stopping && !transport_.IsOpen())
            return;
        if (client && !transport_.IsOpen() && SteadyClock::now() >= nextAttempt_) {
            if (!Connect())
                ScheduleRetry();
            continue;
        }

        std::optional<Time> due;
        if (transport_.IsOpen())
            due = link_.NextDeadline();
        else if (client)
            due = nextAttempt_;
        for (const RateLimitedCount* count : {&malformedRecords_, &droppedInput_}) {
            const Time countDue = count->NextDue();
            due = due ? std::min(*due, countDue) : countDue;
        }
        const FiasTransport::Ready ready = transport_.Wait(due, !stopping);
        if (ready.Woken)
            TakeAnswers();
        if (transport_.IsOpen() && ready.Readable)
            ReadConnection();
        if (ready.Acceptable)
            Accept();
        if (transport_.IsOpen())
            Apply(link_.Tick(SteadyClock::now()));
        for (RateLimitedCount* count : {&malformedRecords_, &droppedInput_})
            count->FlushIfDue();
    }
}

// One attempt to reach the PMS at Host:Port; false when it failed or the
// service is stopping. While it waits, the worker's answers are taken (and
// kept by the link until it is up) and a stop ends the attempt at once.
bool FiasLinkService::Connect()
{
    std::optional<FileDescriptor> connection = transport_.TryConnect(
        settings_.Host, settings_.Port, SteadyClock::now() + ConnectTimeout,
        [this] {
            TakeAnswers();
            return stopping_.load();
        },
        " " + settings_.Host + ":" + std::to_string(settings_.Port));
    if (!connection)
        return false;
    OpenConnection(std::move(*connection));
    return true;
}

// When the client tries again after a failed attempt: the pause doubles up
// to LastRetry.
void FiasLinkService::ScheduleRetry()
{
    nextAttempt_ = SteadyClock::now() + reconnectPause_.AfterFailure();
}

// The link came up on the open connection; how long it stays up decides the
// pause after it closes.
void FiasLinkService::LinkCameUp()
{
    cameUp_ = true;
    upSince_ = SteadyClock::now();
    if (memo_)
        memo_("FIAS 链路已建立: " + transport_.Peer());
}

void FiasLinkService::Accept()
{
    std::optional<FileDescriptor> connection = transport_.Accept();
    if (!connection)
        return;  // a connection already open stays
    if (transport_.IsOpen()) {
        Log("FIAS 新的连接取代了 " + transport_.Peer() + " 的连接");
        CloseConnection();
    }
    OpenConnection(std::move(*connection));
}

void FiasLinkService::OpenConnection(FileDescriptor connection)
{
    transport_.Open(std::move(connection));
    cameUp_ = false;
    Log("FIAS 已连接 " + transport_.Peer());
    Apply(link_.Open(SteadyClock::now()));
}

void FiasLinkService::ReadConnection()
{
    const std::optional<std::string> bytes = transport_.Read();
    if (!bytes) {
        Log("FIAS 连接被对方关闭: " + transport_.Peer());
        CloseConnection();
    } else if (!bytes->empty()) {
        Apply(link_.Receive(*bytes, SteadyClock::now()));
    }
}

void FiasLinkService::CloseConnection()
{
    if (!transport_.IsOpen())
        return;
    transport_.Close();
    link_.Closed();
    Log("FIAS 连接已关闭: " + transport_.Peer());
    if (cameUp_ && memo_)
        memo_("FIAS 链路已断开: " + transport_.Peer());
    if (settings_.Mode == FiasSettings::LinkMode::Client) {
        // Only a link that stayed up resets the pause: a PMS that accepts
        // and closes at once is not hammered.
        const Time now = SteadyClock::now();
        std::optional<FiasReconnectPause::Duration> upFor;
        if (cameUp_)
            upFor = std::chrono::duration_cast<FiasReconnectPause::Duration>(now - upSince_);
        nextAttempt_ = now + reconnectPause_.AfterClose(upFor);
    }
    cameUp_ = false;
}

// Carries out what the link said, in its order: log, send, mark the link
// up, hand key records over, close.
void FiasLinkService::Apply(FiasLink::Actions actions)
{
    LogLinkLines(actions);
    if (!transport_.IsOpen())
        return;
    if (!actions.Bytes.empty() && !Write(actions.Bytes)) {
        CloseConnection();
        return;
    }
    if (actions.CameUp)
        LinkCameUp();
    for (FiasRecord& request : actions.KeyRecords) {
        if (!transport_.IsOpen())
            return;
        HandOver(std::move(request));
    }
    if (actions.Close)
        CloseConnection();
}

// Every line the link logs passes here; unreadable records and dropped
// input are counted, to be logged at a limited rate.
void FiasLinkService::LogLinkLines(const FiasLink::Actions& actions)
{
    for (const std::string& line : actions.LogLines)
        Log(line);
    for (const std::string& text : actions.Malformed)
        malformedRecords_.Add(text);
    for (std::size_t i = 0; i < actions.CutFrames; ++i)
        droppedInput_.Add("被 STX 截断的记录");
    for (std::size_t i = 0; i < actions.LongFrames; ++i)
        droppedInput_.Add("超过 " + std::to_string(FiasRecord::MaxSize) + " 字节的记录");
    if (actions.StrayBytes > 0)
        droppedInput_.Add("记录以外的字节");
}

// A desk's record goes to the desk; the worker takes the others if it is
// free; otherwise the record is answered busy at once and not kept.
void FiasLinkService::HandOver(FiasRecord request)
{
    if (router_ && router_->Route(request))
        return;
    if (worker_.TryTake(request))
        return;
    try {
        Apply(link_.Send(handler_.AnswerBusy(request), SteadyClock::now()));
    } catch (const std::exception& e) {
        Log(std::string("FIAS 处理记录时出错: ") + e.what());
    }
}

bool FiasLinkService::Write(const std::string& bytes)
{
    try {
        transport_.Write(bytes, SteadyClock::now() + WriteTimeout);
        return true;
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::timed_out)
            Log("FIAS " + transport_.Peer() + " 没有在 " + std::to_string(WriteTimeout.count()) +
                " 秒内收下发送的数据");
        else
            Log("FIAS 向 " + transport_.Peer() + " 发送失败: " + e.code().message());
        return false;
    }
}

void FiasLinkService::TakeAnswers()
{
    for (const FiasRecord& answer : worker_.TakeAnswers())
        Apply(link_.Send(answer, SteadyClock::now()));
    if (router_)
        for (const FiasRecord& answer : router_->TakeAnswers())
            Apply(link_.Send(answer, SteadyClock::now()));
}
