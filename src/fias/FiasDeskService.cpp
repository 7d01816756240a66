/*
 * Drives one desk's connection from a single thread: Run waits for input, a wake-up or the next
 * deadline, feeds link_ and has Apply carry out the Actions it returns. Forward only queues into
 * incoming_ and wakes that loop; TakeRequests then sends each record, which stays in outstanding_
 * until an answer, the timeout or a closed connection takes it off. The desk's answers and the
 * refusals made here both leave through Deliver. mutex_ guards incoming_ and state_; the link, the
 * outstanding requests and the times are the thread's own once it runs.
 */
#include "fias/FiasDeskService.h"

#include "fias/FiasFields.h"
#include "fias/FiasKeyHandler.h"

#include <algorithm>
#include <system_error>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::seconds ConnectTimeout{10};
constexpr std::chrono::seconds WriteTimeout{10};

// The search stops before the last name, so a status that is not listed gets the last index: with
// five names, find returns the position of the fifth and the result is 4.
std::size_t StatusIndex(std::string_view status)
{
    const auto& names = FiasKeyMetrics::Statuses;
    return static_cast<std::size_t>(std::find(names.begin(), names.end() - 1, status) - names.begin());
}

} // namespace

// Members are initialised in the order of their declaration, so log_ has to stay declared before
// unmatched_, malformed_ and transport_, which are given it here.
FiasDeskService::FiasDeskService(FiasDesk desk, FiasSettings::LinkCodePage codePage,
                                 std::chrono::milliseconds deskTimeout, Log log, Memo memo, AnswerSink sink,
                                 const Clock& clock, FiasLinkTimings timings)
    : desk_(std::move(desk)),
      deskTimeout_(deskTimeout),
      log_(std::move(log)),
      memo_(std::move(memo)),
      sink_(std::move(sink)),
      clock_(clock),
      link_(codePage, clock, timings),
      outstanding_(deskTimeout),
      reconnectPause_(timings.FirstRetry, timings.LastRetry, timings.StableLink),
      unmatched_(timings.RefusalLogInterval,
                 [this](std::size_t count, std::string_view answers) {
                     return "FIAS " + Name() + " 的" + std::to_string(count) +
                            "条应答没有对应的请求（可能已超时），已丢弃: " + std::string(answers);
                 },
                 log_),
      malformed_(timings.RefusalLogInterval,
                 [this](std::size_t count, std::string_view records) {
                     return "FIAS " + Name() + " 发来" + std::to_string(count) +
                            "条无法读取的记录，已忽略: " + std::string(records);
                 },
                 log_),
      transport_(log_, timings.RefusalLogInterval)
{
    state_.EncoderCode = desk_.EncoderCode;
    state_.Address = desk_.Address();
    state_.Since = clock_.Now();
}

FiasDeskService::~FiasDeskService()
{
    Stop();
}

std::string FiasDeskService::Name() const
{
    return "编码器 " + desk_.EncoderCode + " 的前台 " + desk_.Address();
}

void FiasDeskService::Start()
{
    if (thread_.joinable())
        return;
    log_("FIAS 以客户端方式连接" + Name());
    // Due at once. Set before the thread starts, which reads it without a lock.
    nextAttempt_ = SteadyClock::now();
    thread_ = std::thread([this] { Run(); });
}

void FiasDeskService::Stop()
{
    // Set before the wake-up, so that the woken loop finds it.
    stopping_ = true;
    if (thread_.joinable()) {
        transport_.WakeUp();
        thread_.join();
    }
    // The counts are used by the desk's thread without a lock, so they are flushed only after the
    // join.
    unmatched_.Flush();
    malformed_.Flush();
}

void FiasDeskService::Forward(FiasRecord request)
{
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(request));
    }
    transport_.WakeUp();
}

FiasDeskState FiasDeskService::State() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

void FiasDeskService::Run()
{
    for (;;) {
        const bool stopping = stopping_;
        // The loop keeps running after LE is sent, so the desk's LE or EndWait can still close the
        // connection; the thread returns only then.
        if (stopping && transport_.IsOpen())
            Apply(link_.End(SteadyClock::now()));  // once: later calls do nothing
        if (stopping && !transport_.IsOpen()) {
            TakeRequests();  // answered: the link is down
            return;
        }
        if (!transport_.IsOpen() && SteadyClock::now() >= nextAttempt_) {
            if (!Connect())
                nextAttempt_ = SteadyClock::now() + reconnectPause_.AfterFailure();
            // Back to the top after success and failure alike, so that a stop requested meanwhile
            // is seen and the next wait is worked out from the new state.
            continue;
        }

        // The wait ends at the earliest of all deadlines: with the link due in 70 s and the oldest
        // answer in 30 s, it lasts 30 s at most.
        std::optional<Time> due = transport_.IsOpen() ? link_.NextDeadline() : nextAttempt_;
        if (const std::optional<Time> answerDue = outstanding_.NextDeadline())
            due = due ? std::min(*due, *answerDue) : *answerDue;
        for (const RateLimitedCount* count : {&unmatched_, &malformed_})
            due = due ? std::min(*due, count->NextDue()) : count->NextDue();
        const FiasTransport::Ready ready = transport_.Wait(due, false);
        if (ready.Woken)
            TakeRequests();
        if (transport_.IsOpen() && ready.Readable)
            ReadConnection();
        // Asked again because sending or reading may just have closed the connection.
        if (transport_.IsOpen())
            Apply(link_.Tick(SteadyClock::now()));
        // An expired request is off the list, so an answer that comes later is counted in
        // unmatched_ and the PMS does not get a second one.
        for (const FiasRecord& request : outstanding_.Expired(SteadyClock::now()))
            Refuse(request, Name() + " " + std::to_string(std::chrono::ceil<std::chrono::seconds>(deskTimeout_).count()) +
                                " 秒未应答");
        for (RateLimitedCount* count : {&unmatched_, &malformed_})
            count->FlushIfDue();
    }
}

bool FiasDeskService::Connect()
{
    std::optional<FileDescriptor> connection = transport_.TryConnect(
        desk_.Host, desk_.Port, SteadyClock::now() + ConnectTimeout,
        [this] {
            // Requests taken while connecting are refused at once, since link_ is still Closed and
            // frames nothing.
            TakeRequests();
            return stopping_.load();
        },
        Name());
    if (!connection)
        return false;
    OpenConnection(std::move(*connection));
    return true;
}

void FiasDeskService::OpenConnection(FileDescriptor connection)
{
    // The transport comes first, as Apply sends nothing while it is closed.
    transport_.Open(std::move(connection));
    log_("FIAS 已连接" + Name());
    Apply(link_.Open(SteadyClock::now()));
}

void FiasDeskService::ReadConnection()
{
    const std::optional<std::string> bytes = transport_.Read();
    // No value means the connection has ended; an empty string is merely nothing to handle this
    // time.
    if (!bytes)
        CloseConnection("连接被前台关闭");
    else if (!bytes->empty())
        Apply(link_.Receive(*bytes, SteadyClock::now()));
}

// Records outstanding on a connection that is gone are answered at once:
// the desk may or may not have carried them out, and cannot say any more.
void FiasDeskService::CloseConnection(std::string_view why)
{
    if (!transport_.IsOpen())
        return;
    transport_.Close();
    // From here on Send gives nothing, so the remaining requests of a batch being sent are refused
    // instead of written.
    link_.Closed();
    log_("FIAS " + Name() + " 的连接已关闭: " + std::string(why));
    for (const FiasRecord& request : outstanding_.TakeAll())
        Refuse(request, Name() + " 链路中断，结果不明");
    const Time now = SteadyClock::now();
    // Stays empty when the connection closed before the link came up, so AfterClose can tell that
    // from a link that was up briefly.
    std::optional<FiasReconnectPause::Duration> upFor;
    if (State().Up) {
        upFor = std::chrono::duration_cast<FiasReconnectPause::Duration>(now - upSince_);
        SetUp(false);
    }
    nextAttempt_ = now + reconnectPause_.AfterClose(upFor);
}

void FiasDeskService::Apply(FiasDeskLink::Actions actions)
{
    for (const std::string& line : actions.LogLines)
        log_(line + ": " + Name());
    for (const std::string& text : actions.Malformed)
        malformed_.Add(text);
    // The log lines and unreadable records above count even without a connection; the rest needs
    // one.
    if (!transport_.IsOpen())
        return;
    if (!actions.Bytes.empty()) {
        try {
            transport_.Write(actions.Bytes, SteadyClock::now() + WriteTimeout);
        } catch (const std::system_error& e) {
            // Closing has already refused everything outstanding, so answers in these same actions
            // would find no request.
            CloseConnection(std::string("发送失败: ") + e.code().message());
            return;
        }
    }
    if (actions.CameUp) {
        upSince_ = SteadyClock::now();
        SetUp(true);
    }
    for (const FiasRecord& answer : actions.Answers) {
        if (std::optional<FiasRecord> request = outstanding_.Match(answer))
            Deliver(*request, answer);
        else
            unmatched_.Add(FiasCutText(answer.Text(), 60));
    }
    // Comes last, so that answers received together with the desk's LE are delivered before
    // closing refuses what is left.
    if (actions.Close)
        CloseConnection("链路结束");
}

void FiasDeskService::TakeRequests()
{
    std::deque<FiasRecord> requests;
    {
        std::lock_guard lock(mutex_);
        // Swapped out under the lock and handled without it: a write may take up to WriteTimeout,
        // and Deliver locks mutex_ itself, which is not recursive.
        requests.swap(incoming_);
    }
    for (FiasRecord& request : requests)
        SendRequest(std::move(request));
}

void FiasDeskService::SendRequest(FiasRecord request)
{
    const std::optional<std::string> bytes = link_.Send(request);
    // stopping_ covers the time between the call of Stop and the sending of LE, when the link may
    // still be Alive.
    if (!bytes || stopping_) {
        Refuse(request, Name() + " 未连接");
        return;
    }
    // Added before the write: if that fails, CloseConnection finds the request among the
    // outstanding ones and refuses it with them.
    outstanding_.Add(request, SteadyClock::now());
    try {
        transport_.Write(*bytes, SteadyClock::now() + WriteTimeout);
    } catch (const std::system_error& e) {
        CloseConnection(std::string("发送失败: ") + e.code().message());
    }
}

// The desk's answer goes to the PMS as the desk made it.
void FiasDeskService::Deliver(const FiasRecord& request, FiasRecord answer)
{
    const std::string status = answer.Value("AS").value_or("");
    log_("FIAS 转发 " + request.Type() + " 到" + Name() + ": " + status + " " + answer.Value("CT").value_or(""));
    {
        std::lock_guard lock(mutex_);
        ++state_.Routed[StatusIndex(status)];
    }
    // Called without the lock, so the sink may take locks of its own or ask for State.
    sink_(std::move(answer));
}

void FiasDeskService::Refuse(const FiasRecord& request, const std::string& text)
{
    // A refusal goes the same way as a desk's answer, so it is logged and counted in Routed too.
    FiasRecord answer = FiasKeyAnswer(request, "UR", text);
    AddFiasTimeStamp(answer, clock_.Now());
    Deliver(request, std::move(answer));
}

void FiasDeskService::SetUp(bool up)
{
    {
        // Both fields change under one lock, so State never pairs the new Up with the old time.
        std::lock_guard lock(mutex_);
        state_.Up = up;
        state_.Since = clock_.Now();
    }
    const std::string line = (up ? "FIAS 前台链路已建立: " : "FIAS 前台链路已断开: ") + Name();
    log_(line);
    // The memo may be left empty; calling an empty std::function would throw.
    if (memo_)
        memo_(line);
}
