/*
 * Runs the encoder library's calls in a child process and turns a crash, a hang or a garbled
 * answer into a refusal text. An operation begins with BeginOperation, which reaps a dead host,
 * starts a new one through StartHost and replays the connection; the library functions then go
 * through Call as one request frame and one answer. A failure sets refusal_, which stops the
 * operation's later calls and is what GetErrorStatus reports. hostMutex_ covers the work with the
 * host, stateMutex_ the health state and the notices. A watcher thread notices a host that ends
 * between operations.
 */
#include "encoder/HostedEncoderLibrary.h"

#include "common/Gbk.h"
#include "common/ProcessStopping.h"
#include "encoder/HostEndText.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

using namespace rvkhost;

namespace {

using Clock = EncoderLibrary::Clock;
// The largest tick count, so std::min against a call's own deadline picks the call's as long as no
// stop is set.
constexpr Clock::rep NoDeadline = std::numeric_limits<Clock::rep>::max();

std::string NameOf(FunctionId id)
{
    const FunctionShape* shape = FindShape(id);
    return shape ? shape->Name : "?";
}

// Calls after which the card on the encoder may have changed (or, after
// GetCardSnrAfterEncode, a card just written has no known number).
bool ChangesCard(FunctionId id)
{
    return id == FunctionId::EncodeCard || id == FunctionId::CancelCard || id == FunctionId::RenewGuestInfo ||
           id == FunctionId::GetCardSnrAfterEncode;
}

// Non-blocking, so that Drain returns at once when the counter is already zero instead of hanging
// its thread.
FileDescriptor NewEventFd()
{
    FileDescriptor fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (fd.Get() < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    return fd;
}

void Signal(const FileDescriptor& event)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(event.Get(), &one, sizeof one);
}

// One read takes the whole counter: after two Signals it yields 2 and leaves 0, so several
// wake-ups are handled as one.
void Drain(const FileDescriptor& event)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(event.Get(), &count, sizeof count);
}

// What a host wrote instead of frames (Wine's own message, say), as one
// readable line for the log.
std::string OutputText(const std::string& bytes)
{
    std::string text = bytes.substr(0, 300);
    const bool utf8 = IsValidUtf8(text);
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = ' ';
        else if (byte >= 0x80 && !utf8)
            c = '?';
    }
    // For text that is all blanks the first erase gets npos as its length and removes everything;
    // npos + 1 then wraps to 0, and the second erase has nothing left to do.
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The last line a host wrote to its error file since the file had
// `from` bytes (Wine's "failed to open …"), for the log; empty if none.
std::string LastErrorLine(const std::filesystem::path& file, std::uintmax_t from)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size <= from)
        return {};
    // Reads at most the last 4096 bytes and nothing from before this start. With from = 10000, a
    // size of 20000 starts at 15904, while a size of 12000 starts at 10000.
    const std::uintmax_t start = std::max(from, size > 4096 ? size - 4096 : 0);
    std::ifstream in(file, std::ios::binary);
    std::string tail(static_cast<std::size_t>(size - start), '\0');
    if (!in.seekg(static_cast<std::streamoff>(start)) || !in.read(tail.data(), static_cast<std::streamsize>(tail.size())))
        return {};
    // The closing line ends go first, or the search for the last '\n' would find the one that ends
    // the text and return an empty line: "a\nb\r\n" gives "b".
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r'))
        tail.pop_back();
    return OutputText(tail.substr(tail.find_last_of('\n') == std::string::npos ? 0 : tail.find_last_of('\n') + 1));
}

// The wall-clock time, for the health line.
std::string TimeOfDay()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a local buffer, because both the watcher thread and a calling thread can
    // get here.
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Rounds down to whole seconds: 2500 ms reads "2".
std::string SecondsText(std::chrono::milliseconds time)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time).count());
}

// A crash frame's code: a signal number on Linux, an exception code on Windows.
std::string CrashText(const Crash& crash)
{
    char code[32];
    // The split is by size: 11 is shown as signal 11, 0xC0000005 as an exception in hexadecimal.
    if (crash.Code < 256)
        std::snprintf(code, sizeof code, "信号 %u", static_cast<unsigned>(crash.Code));
    else
        std::snprintf(code, sizeof code, "异常 0x%08X", static_cast<unsigned>(crash.Code));
    return std::string(code) + " " + crash.Description;
}

std::string FunctionList(std::uint32_t missing)
{
    std::string list;
    for (const FunctionShape& shape : Functions)
        if (missing & FunctionBit(shape.Id))
            list += (list.empty() ? "" : ", ") + std::string(shape.Name);
    return list;
}

} // namespace

// The watcher starts last, in the body, since it uses the event descriptors and the mutexes as
// soon as it runs.
HostedEncoderLibrary::HostedEncoderLibrary(Settings settings, Log log)
    : settings_(std::move(settings)),
      log_(std::move(log)),
      wake_(NewEventFd()),
      stopDeadline_(NoDeadline),
      watchWake_(NewEventFd())
{
    SetState(true, "not started yet");
    watcher_ = std::jthread([this](std::stop_token stop) { WatchHosts(stop); });
}

HostedEncoderLibrary::~HostedEncoderLibrary()
{
    // The stop is requested before the wake-up. The other way round, the watcher could drain the
    // event, see no stop yet and go back to an endless poll, and join() would not return.
    watcher_.request_stop();
    Signal(watchWake_);
    watcher_.join();
}

void HostedEncoderLibrary::Watch(const RvkHostChild& host)
{
    // The watcher gets a duplicate of its own, since the host object and its descriptor may be
    // destroyed by a calling thread while the watcher still polls.
    FileDescriptor ended(::fcntl(host.EndDescriptor(), F_DUPFD_CLOEXEC, 0));
    if (ended.Get() < 0)
        return;  // noticed at its next call instead
    {
        std::lock_guard lock(watchMutex_);
        nextWatched_ = std::move(ended);
        nextWatchedPid_ = host.Pid();
    }
    Signal(watchWake_);
}

void HostedEncoderLibrary::WatchHosts(std::stop_token stop)
{
    FileDescriptor watched(-1);
    pid_t pid = -1;
    while (!stop.stop_requested()) {
        pollfd ready[2] = {{watchWake_.Get(), POLLIN, 0}, {watched.Get(), POLLIN, 0}};
        if (::poll(ready, watched.Get() >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (ready[0].revents & POLLIN) {
            Drain(watchWake_);
            std::lock_guard lock(watchMutex_);
            if (nextWatched_.Get() >= 0) {
                watched = std::move(nextWatched_);
                pid = nextWatchedPid_;
            }
            // The results in ready[1] belong to the descriptor polled before the switch, so they
            // are not used for the new host. Nothing is lost: a new host is started only when
            // host_ is empty, so the old one has already been dealt with.
            continue;
        }
        if (ready[1].revents & POLLIN) {
            // An ended host's descriptor stays readable, so it is dropped first; otherwise poll
            // would return at once for ever.
            watched = FileDescriptor(-1);
            HostEnded(pid);
        }
    }
}

void HostedEncoderLibrary::HostEnded(pid_t pid)
{
    // Waits for a call that runs: that call sees the end itself.
    std::lock_guard lock(hostMutex_);
    // While this thread waited for the lock, a call may have reaped that host and a later
    // operation may have started another; the pid keeps the new one from being reaped in its
    // place.
    if (host_ && host_->Pid() == pid)
        ReapEndedHost();
}

// The caller holds hostMutex_ and host_ is set. The last frame is read before Kill, and host_ is
// emptied before SetState, which takes the published pid from it.
void HostedEncoderLibrary::ReapEndedHost()
{
    const pid_t pid = host_->Pid();
    // A library thread that crashed left its crash frame before the end.
    std::string cause;
    const RvkHostChild::Received last = host_->Receive(Clock::now() + std::chrono::milliseconds(100), -1);
    if (const auto* answer = std::get_if<Answer>(&last))
        if (const auto* crash = std::get_if<Crash>(answer))
            cause = "崩溃，" + CrashText(*crash);
    const int status = host_->Kill();
    if (cause.empty())
        cause = HostEndText(status);
    host_.reset();
    // A host the service manager's stop signalled (with every process of
    // the service) did not fail: the stop ends it anyway.
    const bool stoppedWithTheProcess =
        ProcessStopping() && WIFSIGNALED(status) && (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGKILL);
    if (stoppedWithTheProcess) {
        SetState(false, "host pid " + std::to_string(pid) + " ended with the service's stop");
        return;
    }
    const std::string line = "编码器库进程在两次操作之间退出 (pid " + std::to_string(pid) + "，" + cause +
                             ")，下一次操作时重新启动";
    log_(line);
    Tell(line);
    SetState(false, "host pid " + std::to_string(pid) + " ended at " + TimeOfDay() +
                        "; a new one starts at the next operation");
}

void HostedEncoderLibrary::SetNotice(Notice notice)
{
    std::vector<std::string> untold;
    {
        std::lock_guard lock(stateMutex_);
        notice_ = std::move(notice);
        // Without a callback the untold lines stay queued. With one they are taken under the lock
        // but told after it is released.
        if (notice_)
            untold.swap(untold_);
    }
    for (const std::string& text : untold)
        Tell(text);
}

// Delivers a line, or keeps it until SetNotice supplies a callback. The callback is copied and
// called without stateMutex_, so it may ask for HostState() without waiting on its own thread.
void HostedEncoderLibrary::Tell(const std::string& text)
{
    Notice notice;
    {
        std::lock_guard lock(stateMutex_);
        if (!notice_) {
            untold_.push_back(text);
            return;
        }
        notice = notice_;
    }
    notice(text);
}

// Also publishes the host's pid, or -1 when there is none. It reads host_, so once the watcher
// runs the caller must hold hostMutex_.
void HostedEncoderLibrary::SetState(bool ok, std::string detail)
{
    std::lock_guard lock(stateMutex_);
    state_ = {ok, std::move(detail)};
    pid_ = host_ ? host_->Pid() : -1;
}

std::optional<TLibraryState> HostedEncoderLibrary::HostState() const
{
    std::lock_guard lock(stateMutex_);
    return state_;
}

// Returns the published copy rather than asking host_, because hostMutex_ may be held for the
// whole length of a call.
pid_t HostedEncoderLibrary::HostPid() const
{
    std::lock_guard lock(stateMutex_);
    return pid_;
}

// Takes no hostMutex_, which the call to be cut short is holding. The deadline is stored before
// the signal, so that a woken Receive loop reads the new value and not the old one.
void HostedEncoderLibrary::EndCallsBy(Clock::time_point deadline)
{
    stopDeadline_ = deadline.time_since_epoch().count();
    Signal(wake_);
}

void HostedEncoderLibrary::Refuse(const std::string& reason)
{
    refusal_ = reason;
}

// Must come before an operation's calls: it clears the last refusal, without which Call would go
// on turning everything down. ConnectionType and SetConfiguration lock hostMutex_ again from
// inside this method, so the mutex has to be a recursive one.
void HostedEncoderLibrary::BeginOperation()
{
    const std::lock_guard lock(hostMutex_);
    refusal_.clear();
    // Once a stop is set, a new operation is refused even if the deadline is still ahead; only an
    // operation already under way may use the time that is left.
    if (stopDeadline_.load() != NoDeadline) {
        Refuse("接口正在停止，编码器库不再接受调用");
        return;
    }
    // An end the watcher has not taken yet is not blamed on this operation.
    if (host_ && host_->HasEnded())
        ReapEndedHost();
    if (host_)
        return;
    if (!StartHost())
        return;
    // A new host knows nothing of the connection the last one had.
    if (connectionKind_)
        ConnectionType(*connectionKind_);
    if (configuration_) {
        const auto& [server, user, password] = *configuration_;
        if (!SetConfiguration(server, user, password))
            log_("编码器库进程重新启动后连接门锁服务器失败");
    }
}

bool HostedEncoderLibrary::StartHost()
{
    // The common way out of a failed start: it leaves no host behind and sets refusal_, so the
    // operation's calls return without trying. It returns false so that callers can write "return
    // failed(...)".
    const auto failed = [this](const std::string& reason) {
        if (host_)
            host_->Kill();
        host_.reset();
        const std::string line = "编码器库进程无法启动：" + reason;
        log_(line);
        // Every operation tries again; the operator hears of each new reason once.
        if (reason != lastStartFailure_)
            Tell(line);
        lastStartFailure_ = reason;
        SetState(false, "cannot start: " + reason);
        Refuse(line);
        return false;
    };
    SetState(false, "starting (" + settings_.Description + ")");
    std::chrono::milliseconds startTimeout = settings_.StartTimeout;
    if (settings_.PrepareStart) {
        const Notice tell = [this](const std::string& text) {
            log_(text);
            Tell(text);
        };
        const Preparation prepared = settings_.PrepareStart(tell);
        if (!prepared.Failure.empty())
            return failed(prepared.Failure);
        // Zero from the preparation means no opinion, and the configured timeout stands.
        if (prepared.StartTimeout.count() > 0)
            startTimeout = prepared.StartTimeout;
    }
    std::error_code sizeError;
    // Remembers where this start's error output will begin, so that a message from an earlier host
    // is not quoted as the reason. If the file does not exist yet, file_size fails and 0 is used
    // below.
    const std::uintmax_t errorsBefore = std::filesystem::file_size(settings_.Command.ErrorFile, sizeError);
    try {
        host_ = std::make_unique<RvkHostChild>(settings_.Command);
    } catch (const std::system_error& e) {
        return failed(std::string(e.what()) + " (" + settings_.Description + ")");
    }
    // Bounded by the stop's deadline too: a host that hangs in its start
    // (a library's constructor, a stopped wineserver) never holds a stop.
    const Clock::time_point startDeadline = Clock::now() + startTimeout;
    RvkHostChild::Received received = RvkHostChild::NoAnswer::TimedOut;
    Clock::time_point stopDeadline;
    for (;;) {
        // Read again on each pass, as a wake-up usually means that EndCallsBy has just changed it.
        // startDeadline stays fixed, so wake-ups do not lengthen the start.
        stopDeadline = Clock::time_point(Clock::duration(stopDeadline_.load()));
        received = host_->Receive(std::min(startDeadline, stopDeadline), wake_.Get());
        const auto* none = std::get_if<RvkHostChild::NoAnswer>(&received);
        if (none == nullptr || *none != RvkHostChild::NoAnswer::Woken)
            break;
        Drain(wake_);
    }
    const std::string output = OutputText(host_->UnreadBytes());
    const std::string said = output.empty() ? "" : "，进程输出：“" + output + "”";
    if (const auto* none = std::get_if<RvkHostChild::NoAnswer>(&received)) {
        // Either deadline ends the wait with TimedOut; the clock tells which. The stop is tested
        // first, so a start cut short by it is not reported as a slow library.
        if (*none == RvkHostChild::NoAnswer::TimedOut && Clock::now() >= stopDeadline)
            return failed("接口正在停止，启动未完成 (" + settings_.Description + ")");
        if (*none == RvkHostChild::NoAnswer::TimedOut)
            return failed(SecondsText(startTimeout) + " 秒内没有应答 (" + settings_.Description + ")");
        if (*none == RvkHostChild::NoAnswer::Ended) {
            // Its error output is complete once it is reaped.
            const std::string end = EndOf(*host_);
            const std::string written = LastErrorLine(settings_.Command.ErrorFile, sizeError ? 0 : errorsBefore);
            return failed("进程启动后即退出，" + end + said +
                          (written.empty() ? "" : "，错误输出：“" + written + "”") + " (" + settings_.Description + ")");
        }
        return failed("应答无法识别" + said + " (" + settings_.Description + ")");
    }
    const Answer& answer = std::get<Answer>(received);
    if (const auto* crash = std::get_if<Crash>(&answer))
        return failed("载入编码器库时崩溃，" + CrashText(*crash) + " (" + settings_.Description + ")");
    const auto* hello = std::get_if<Hello>(&answer);
    if (hello == nullptr || hello->Version != ProtocolVersion)
        return failed("应答无法识别 (" + settings_.Description + ")");
    // A library that loaded without some functions still serves the others.
    if (hello->FoundFunctions == 0)
        return failed("无法载入编码器库：" + hello->Failure + " (" + settings_.Description + ")");
    if (settings_.RequiredCodePage && hello->CodePage != *settings_.RequiredCodePage)
        return failed("编码器库进程的代码页是 " + std::to_string(hello->CodePage) + "，不是 " +
                      std::to_string(*settings_.RequiredCodePage) + " (GBK)，房间号和姓名会被误读");
    foundFunctions_ = hello->FoundFunctions;
    std::string line = "编码器库进程已启动 (pid " + std::to_string(host_->Pid()) + ", " + settings_.Description + ")";
    // The bits set in AllFunctions but not in foundFunctions_ are the missing functions. They do
    // not fail the start; Call refuses them one by one.
    if (const std::uint32_t missing = AllFunctions & ~foundFunctions_)
        line += "，库中缺少函数：" + FunctionList(missing);
    log_(line);
    // The operator hears of a successful start only after a failed one. Clearing the reason
    // afterwards lets the same failure be told again if it returns.
    if (!lastStartFailure_.empty())
        Tell(line);
    lastStartFailure_.clear();
    SetState(true, "running, pid " + std::to_string(host_->Pid()));
    // Only a host that has passed every check is watched; one that fails earlier is ended by this
    // method itself.
    Watch(*host_);
    return true;
}

std::string HostedEncoderLibrary::EndOf(RvkHostChild& host)
{
    // A host's output closes just before it ends; one that only closed its
    // output is told so, not as killed by the signal that ended it here.
    pollfd ended{host.EndDescriptor(), POLLIN, 0};
    // Gives the process up to 200 ms to finish exiting, as its closed output can be seen slightly
    // before its end.
    while (::poll(&ended, 1, 200) < 0 && errno == EINTR) {
    }
    // Asked before Kill, which would make any host look ended.
    const bool endedItself = host.HasEnded();
    const int status = host.Kill();
    return endedItself ? HostEndText(status) : "关闭了输出但仍在运行，已被结束";
}

// Drops the host and refuses the rest of the operation. On some paths EndOf has already called
// Kill on this host, so Kill must bear a second call. host_ is emptied before SetState, so the
// published pid becomes -1.
void HostedEncoderLibrary::HostFailed(const std::string& line, const std::string& reason)
{
    log_(line);
    Tell(line);
    if (host_)
        host_->Kill();
    host_.reset();
    SetState(true, "ended after a failure; starts again at the next operation");
    Refuse(reason);
}

// Sends one request and waits for its answer. Whenever it returns nullopt, refusal_ holds a text:
// an earlier one or one set here. GetErrorStatus relies on that.
std::optional<Result> HostedEncoderLibrary::Call(Request request)
{
    const std::lock_guard lock(hostMutex_);
    if (!refusal_.empty())
        return std::nullopt;  // the rest of an operation that already failed
    const FunctionId id = request.Function;
    const std::string name = NameOf(id);
    const std::string unknownCard = ChangesCard(id) ? "，卡的状态未知" : "";
    if (!host_) {
        Refuse("编码器库进程没有运行，未能调用 " + name + unknownCard);
        return std::nullopt;
    }
    if ((foundFunctions_ & FunctionBit(id)) == 0) {
        Refuse("编码器库中没有函数 " + name);
        return std::nullopt;
    }
    const std::string frame = EncodeRequest(request);
    if (frame.size() > FrameHeaderSize + MaxPayloadSize) {
        Refuse("调用 " + name + " 的参数过长");
        return std::nullopt;
    }
    // Kept as text now, since the messages below need it when the process may already be gone.
    const std::string pid = std::to_string(host_->Pid());
    // Set once, outside the loop: a wake-up repeats the wait but does not grant the call more
    // time.
    const Clock::time_point callDeadline = Clock::now() + settings_.CallTimeout;
    bool sent = host_->Send(frame);
    for (;;) {
        RvkHostChild::Received received = RvkHostChild::NoAnswer::Ended;
        const Clock::time_point stopDeadline{Clock::duration(stopDeadline_.load())};
        // A failed send leaves received at Ended, so it takes the same path as a host that died
        // during the call.
        if (sent)
            received = host_->Receive(std::min(callDeadline, stopDeadline), wake_.Get());
        if (const auto* none = std::get_if<RvkHostChild::NoAnswer>(&received)) {
            switch (*none) {
            case RvkHostChild::NoAnswer::Woken:
                Drain(wake_);
                // Continues the for loop, with the stop deadline read afresh; the request is not
                // sent a second time.
                continue;
            case RvkHostChild::NoAnswer::TimedOut: {
                const bool stopping = Clock::now() >= stopDeadline;
                const std::string line =
                    stopping ? "接口停止时编码器库调用 " + name + " 仍未返回，已结束编码器库进程 (pid " + pid + ")" +
                                   unknownCard
                             : "编码器库调用 " + name + " 超过 " + SecondsText(settings_.CallTimeout) +
                                   " 秒没有返回，已结束编码器库进程 (pid " + pid + ")" + unknownCard;
                HostFailed(line, line);
                return std::nullopt;
            }
            case RvkHostChild::NoAnswer::Ended: {
                const std::string end = EndOf(*host_);
                const std::string line = "编码器库进程在调用 " + name + " 时意外退出 (pid " + pid + "，" + end + ")" +
                                         unknownCard + "，下一次操作前重新启动";
                HostFailed(line, line);
                return std::nullopt;
            }
            case RvkHostChild::NoAnswer::Garbled:
                // Leaves only the switch; the lines after it deal with the garbled answer.
                break;
            }
            const std::string line = "编码器库进程对调用 " + name + " 的应答无法识别，已结束该进程 (pid " + pid + ")";
            HostFailed(line, line);
            return std::nullopt;
        }
        Answer& answer = std::get<Answer>(received);
        // A result for another function counts as unrecognisable and ends the host, because
        // request and answer would no longer be in step.
        if (auto* result = std::get_if<Result>(&answer); result && result->Function == id)
            return std::move(*result);
        std::string line;
        if (const auto* crash = std::get_if<Crash>(&answer))
            line = "编码器库进程在调用 " + name + " 时崩溃 (pid " + pid + "，" + CrashText(*crash) + ")" + unknownCard +
                   "，下一次操作前重新启动";
        else if (const auto* fatal = std::get_if<Fatal>(&answer))
            line = "编码器库进程无法继续 (pid " + pid + ")：" + fatal->Message;
        else
            line = "编码器库进程对调用 " + name + " 的应答无法识别，已结束该进程 (pid " + pid + ")";
        HostFailed(line, line);
        return std::nullopt;
    }
}

std::uint8_t HostedEncoderLibrary::SetConfiguration(const std::string& serverName, const std::string& userName,
                                                    const std::string& password)
{
    // Stored before the call, so a later host gets it even if this call fails. On a replay the
    // arguments refer to configuration_ itself; the braces build a new value first, so they still
    // hold the same text for the request.
    configuration_ = {serverName, userName, password};
    const auto result = Call({FunctionId::SetConfiguration, {serverName, userName, password}, {}});
    return result ? result->Value : 0;
}

std::uint8_t HostedEncoderLibrary::ConnectionType(std::int32_t kind)
{
    connectionKind_ = kind;
    const auto result = Call({FunctionId::ConnectionType, {}, {kind}});
    return result ? result->Value : 0;
}

// Here and in the other calls, 0 can be the library's own value or mean that no answer came.
// GetErrorStatus tells the two apart by refusal_.
std::uint8_t HostedEncoderLibrary::RenewGuestInfo(const std::string& roomNo)
{
    const auto result = Call({FunctionId::RenewGuestInfo, {roomNo}, {}});
    return result ? result->Value : 0;
}

std::uint8_t HostedEncoderLibrary::EncodeCard(const std::string& roomNo, const std::string& beginTime,
                                              const std::string& endTime, const std::string& extra1,
                                              const std::string& extra2)
{
    const auto result = Call({FunctionId::EncodeCard, {roomNo, beginTime, endTime, extra1, extra2}, {}});
    return result ? result->Value : 0;
}

std::uint8_t HostedEncoderLibrary::GetCardSnrAfterEncode(std::string& serial)
{
    const auto result = Call({FunctionId::GetCardSnrAfterEncode, {}, {}});
    // A failed call empties the serial, so the number of an earlier card is not taken for this
    // one. A result without a text makes at(0) throw.
    serial = result ? result->Texts.at(0) : std::string();
    return result ? result->Value : 0;
}

std::uint8_t HostedEncoderLibrary::ReadCard(std::string& roomNo, std::string& checkInTime, std::string& checkOutTime,
                                            std::int32_t& cardState)
{
    const auto result = Call({FunctionId::ReadCard, {}, {}});
    if (!result) {
        // The texts are emptied, but cardState keeps the caller's value, so it counts only after
        // an answered call.
        roomNo.clear(), checkInTime.clear(), checkOutTime.clear();
        return 0;
    }
    roomNo = result->Texts.at(0);
    checkInTime = result->Texts.at(1);
    checkOutTime = result->Texts.at(2);
    cardState = result->Integers.at(0);
    return result->Value;
}

std::uint8_t HostedEncoderLibrary::CancelCard(std::int32_t mandatoryCancel)
{
    const auto result = Call({FunctionId::CancelCard, {}, {mandatoryCancel}});
    return result ? result->Value : 0;
}

std::uint8_t HostedEncoderLibrary::GetErrorStatus(std::int32_t& code, std::string& message)
{
    // A failure of the host rather than the library: told here, in the
    // library's own encoding.
    if (!refusal_.empty()) {
        code = HostFailureCode;
        try {
            message = Utf8ToGbk(refusal_);
        } catch (const std::exception&) {
            // Plain ASCII reads the same in GBK, so this text needs no conversion.
            message = "encoder host failed";
        }
        return 1;
    }
    const auto result = Call({FunctionId::GetErrorStatus, {}, {}});
    if (!result)
        return GetErrorStatus(code, message);
    message = result->Texts.at(0);
    code = result->Integers.at(0);
    return result->Value;
}

// An empty version with 0 means that the host gave no answer.
std::uint8_t HostedEncoderLibrary::GetDllVersion(std::string& version)
{
    const auto result = Call({FunctionId::GetDllVersion, {}, {}});
    version = result ? result->Texts.at(0) : std::string();
    return result ? result->Value : 0;
}
