#include "encoder/Rvk7400Doorlock.h"

#include "common/Gbk.h"
#include "config/LogFile.h"
#include "doorlock/EncoderMetrics.h"
#include "encoder/Option.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace {

// The library's serial text as a card number: decimal digits with an
// optional sign, nothing else.
std::int64_t ToCardNo(std::string_view serial)
{
    std::string_view digits = serial;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    const bool allDigits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    // from_chars takes a '-' but not a '+'.
    const std::string_view number = serial.starts_with('-') ? serial : digits;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (!allDigits || ec != std::errc() || end != number.data() + number.size())
        throw std::runtime_error("卡号不是有效的整数:\"" + GbkToUtf8(serial) + "\"");
    return value;
}

struct ErrorStatus {
    std::int32_t Code = 0;
    std::string Message;  // UTF-8
    // "code:message", as the log shows it.
    std::string Text() const { return std::to_string(Code) + ":" + Message; }
};

// The library's status of its last call.
ErrorStatus LibraryErrorStatus(EncoderLibrary& library)
{
    std::int32_t code = 0;
    std::string message;
    library.GetErrorStatus(code, message);
    return {code, GbkToUtf8(message)};
}

// The last failure of a card operation on this thread: its message, or a
// library call that returned false and whose status nobody fetched yet (the
// status describes the library's last call, so it is fetched only when
// asked, inside the caller's hold).
struct LastFailure {
    std::string Message;
    bool StatusPending = false;
    bool CardNumberUnknown = false;
};
thread_local LastFailure lastFailure;

void FailedWith(std::string message)
{
    lastFailure = {std::move(message), false};
}

// Set while the start-up's Open runs with the listener serving.
std::atomic<bool> notReady{false};

// A date-time text of the library ("yyyy-mm-dd hh:nn").
std::optional<DateTime> LibraryTime(std::string_view gbk)
{
    return DateTime::Parse(GbkToUtf8(gbk));
}

// Keeps the encoder mutex for a caller's run of operations.
template <class Mutex>
class MutexHold final : public TBaseDoorlock::EncoderHold {
public:
    explicit MutexHold(std::unique_lock<Mutex> lock) : lock_(std::move(lock)) {}

private:
    std::unique_lock<Mutex> lock_;
};

// Times one operation on the encoder, from having it to its end.
class OperationTimer {
public:
    OperationTimer() = default;
    ~OperationTimer() { EncoderMetrics::Instance().Operations.Add(std::chrono::steady_clock::now() - start_); }
    OperationTimer(const OperationTimer&) = delete;
    OperationTimer& operator=(const OperationTimer&) = delete;

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// "60", "0.25": seconds as the log shows them.
std::string SecondsText(std::chrono::milliseconds wait)
{
    std::string text = std::to_string(wait.count() / 1000);
    if (const auto millis = wait.count() % 1000) {
        std::string fraction = std::to_string(1000 + millis).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text;
}

} // namespace

TRvk7400Doorlock::TRvk7400Doorlock(TOption& options, TLogFile& logFile, std::unique_ptr<OptionDialog> optionDialog,
                                   EncoderLibrary& library)
    : options_(options), logFile_(logFile), optionDialog_(std::move(optionDialog)), library_(library)
{
}

EncoderLibrary& TRvk7400Doorlock::Library()
{
    TLogFile::WriteGathered();
    return library_;
}

void TRvk7400Doorlock::EndCallsBy(std::chrono::steady_clock::time_point deadline)
{
    library_.EndCallsBy(deadline);
}

std::optional<TLibraryState> TRvk7400Doorlock::LibraryState() const
{
    return library_.HostState();
}

TEncoderState TRvk7400Doorlock::EncoderState() const
{
    TEncoderState state;
    state.Ready = !notReady;
    const Connection connection = connection_.load();
    if (connection != Connection::NotTried)
        state.Connected = connection == Connection::Connected;
    state.Busy = EncoderMutex().Held();
    return state;
}

std::optional<TLibraryState> TRvk7400Doorlock::ConnectionState() const
{
    switch (connection_.load()) {
    case Connection::Connected:
        return TLibraryState{true, "connected"};
    case Connection::Failed:
        return TLibraryState{false, "not connected"};
    case Connection::NotTried:
        break;
    }
    return TLibraryState{false, "connecting"};
}

void TRvk7400Doorlock::SetLibraryNotice(std::function<void(const std::string&)> notice)
{
    {
        const std::lock_guard lock(noticeMutex_);
        notice_ = notice;
    }
    library_.SetNotice(std::move(notice));
}

void TRvk7400Doorlock::LogAndTell(const std::string& line)
{
    logFile_.Write(line);
    Tell(line);
}

void TRvk7400Doorlock::Tell(const std::string& line)
{
    std::function<void(const std::string&)> notice;
    {
        const std::lock_guard lock(noticeMutex_);
        notice = notice_;
    }
    if (notice)
        notice(line);
}

TRvk7400Doorlock::CountedMutex& TRvk7400Doorlock::EncoderMutex()
{
    static CountedMutex mutex;
    return mutex;
}

std::unique_lock<TRvk7400Doorlock::CountedMutex> TRvk7400Doorlock::TakeEncoder(std::string_view operation,
                                                                           Continuing continuing, bool opening)
{
    // Another operation may hold the encoder for long.
    TLogFile::WriteGathered();
    if (!opening && continuing == Continuing::No && notReady) {
        const std::string line = "编码器尚未就绪 (编码器库正在启动并连接门锁服务器)，未能" + std::string(operation);
        LogAndTell(line);
        FailedWith(line);
        return {};
    }
    std::unique_lock lock(EncoderMutex(), std::defer_lock);
    const std::chrono::milliseconds wait = options_.EncoderWait;
    if (wait.count() <= 0)
        lock.lock();
    else if (!lock.try_lock_for(wait)) {
        EncoderMetrics::Instance().BusyRefusals.fetch_add(1, std::memory_order_relaxed);
        const std::string line =
            "发卡器忙: 等待 " + SecondsText(wait) + " 秒仍被另一操作占用，未能" + std::string(operation);
        logFile_.Write(line);
        FailedWith(line);
    }
    if (lock && continuing == Continuing::No) {
        library_.BeginOperation();
        // A connection that failed (a wrong lock-database password, the
        // database not reachable yet) is tried again before the next card.
        if (connection_ == Connection::Failed && operation != ConnectOperation)
            Connect();
    }
    return lock;
}

std::unique_ptr<TBaseDoorlock::EncoderHold> TRvk7400Doorlock::TryHoldEncoder()
{
    std::unique_lock lock(EncoderMutex(), std::try_to_lock);
    if (!lock) {
        EncoderMetrics::Instance().BusyRefusals.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    lastFailure = {};
    return std::make_unique<MutexHold<CountedMutex>>(std::move(lock));
}

std::string TRvk7400Doorlock::LastFailureMessage()
{
    if (lastFailure.StatusPending) {
        const auto lock = TakeEncoder("读取错误信息", Continuing::Yes);
        if (!lock)
            return {};
        FailedWith(LibraryErrorStatus(Library()).Message);
    }
    return lastFailure.Message;
}

void TRvk7400Doorlock::ShowOptions()
{
    if (optionDialog_)
        optionDialog_->ShowModal(options_);
}

bool TRvk7400Doorlock::OpenWhileServing()
{
    struct NotReadyMeanwhile {
        NotReadyMeanwhile() { notReady = true; }
        ~NotReadyMeanwhile() { notReady = false; }
    } const meanwhile;
    return Open();
}

bool TRvk7400Doorlock::LastCardNumberUnknown()
{
    return lastFailure.CardNumberUnknown;
}

bool TRvk7400Doorlock::Open()
{
    const auto lock = TakeEncoder(ConnectOperation, Continuing::No, true);
    if (!lock)
        return false;
    const OperationTimer timer;
    return Connect();
}

bool TRvk7400Doorlock::Connect()
{
    const std::string server = Utf8ToGbk(options_.DataSource);
    const std::string user = Utf8ToGbk(options_.UserName);
    const std::string password = Utf8ToGbk(options_.Password);
    if (Library().SetConfiguration(server, user, password)) {
        logFile_.Write("连接门锁服务器成功");
        // After a failure the operator is told that it is mended.
        if (connection_.exchange(Connection::Connected) == Connection::Failed)
            Tell("连接门锁服务器成功 (connected to the lock database)");
        return true;
    }
    connection_ = Connection::Failed;
    // The library's own reason: a wrong password reads differently from a
    // database that is not there. The operator is told too (the journal):
    // every card fails until it is mended.
    LogAndTell("连接门锁服务器失败: " + LibraryErrorStatus(Library()).Text() + " (cannot connect to the lock database)");
    return false;
}

void TRvk7400Doorlock::Beep()
{
}

bool TRvk7400Doorlock::Close()
{
    return true;
}

bool TRvk7400Doorlock::IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                                 const std::string& RoomFloorCode, const std::string& RoomNo,
                                 const std::string& GuestName, DateTime BeginTime, DateTime BeginTime2,
                                 DateTime EndTime, DateTime EndTime2, bool IsCopy, std::int64_t& CardNo)
{
    // Only the room number itself and the two times reach the card.
    (void)RegisterId, (void)RoomBuildingCode, (void)RoomFloorCode, (void)GuestName, (void)BeginTime2, (void)EndTime2;
    lastFailure = {};
    const auto lock = TakeEncoder("发卡");
    if (!lock)
        return false;
    const OperationTimer timer;
    try {
        Library().CancelCard(0);
        const std::string room = Utf8ToGbk(RoomNo);
        // A copy card leaves the room's earlier cards valid.
        if (!IsCopy)
            Library().RenewGuestInfo(room);
        const std::string begin = BeginTime.ToMinuteString();
        const std::string end = EndTime.ToMinuteString();
        if (!Library().EncodeCard(room, begin, end, "", "")) {
            logFile_.Write("发卡失败，请检查房间号等参数是否正确");
            lastFailure.StatusPending = true;
            return false;
        }
        Beep();
        std::string serial;
        // The library's result is not used, but a call that never reached
        // it (its host failed) leaves a written card without a number.
        if (!Library().GetCardSnrAfterEncode(serial) && library_.LastCallFailed()) {
            const std::string line =
                "发卡失败：卡已写入，但未能取得卡号，卡的状态未知 (" + LibraryErrorStatus(Library()).Message + ")";
            logFile_.Write(line);
            FailedWith(line);
            lastFailure.CardNumberUnknown = true;
            return false;
        }
        const std::int64_t number = ToCardNo(serial);
        logFile_.Write("发卡成功,卡号为:" + std::to_string(number));
        CardNo = number;
        return true;
    } catch (const std::exception& e) {
        logFile_.Write(e.what());
        FailedWith(e.what());
    } catch (...) {
        logFile_.Write("发卡时出现未知错误");
        FailedWith("发卡时出现未知错误");
    }
    return false;
}

bool TRvk7400Doorlock::ReadCard(std::int64_t& CardNo)
{
    TCardDetails details;
    if (!ReadEncoderCard(details))
        return false;
    CardNo = details.CardNo;
    return true;
}

bool TRvk7400Doorlock::ReadCardDetails(TCardDetails& Details)
{
    TCardDetails details;
    if (!ReadEncoderCard(details))
        return false;
    Details = std::move(details);
    return true;
}

bool TRvk7400Doorlock::ReadEncoderCard(TCardDetails& details)
{
    lastFailure = {};
    const auto lock = TakeEncoder("读卡");
    if (!lock)
        return false;
    const OperationTimer timer;
    try {
        std::string room, checkIn, checkOut, serial;
        std::int32_t cardState = 0;
        const bool read = Library().ReadCard(room, checkIn, checkOut, cardState) != 0;
        Library().GetCardSnrAfterEncode(serial);
        if (!read) {
            const ErrorStatus status = LibraryErrorStatus(Library());
            logFile_.Write("读卡失败：" + status.Text());
            FailedWith(status.Message);
            return false;
        }
        Beep();
        details.CardNo = ToCardNo(serial);
        details.RoomNo = GbkToUtf8(room);
        details.CheckInTime = LibraryTime(checkIn);
        details.CheckOutTime = LibraryTime(checkOut);
        logFile_.Write("读卡成功,卡号为:" + std::to_string(details.CardNo));
        return true;
    } catch (...) {
        logFile_.Write("读失败, 该卡可能是空卡");
        FailedWith("读失败, 该卡可能是空卡");
    }
    return false;
}

bool TRvk7400Doorlock::EraseCard()
{
    lastFailure = {};
    const auto lock = TakeEncoder("销卡");
    if (!lock)
        return false;
    const OperationTimer timer;
    try {
        if (Library().CancelCard(0)) {
            Beep();
            logFile_.Write("销卡成功");
            return true;
        }
        const ErrorStatus status = LibraryErrorStatus(Library());
        logFile_.Write("销卡失败：" + status.Text());
        FailedWith(status.Message);
    } catch (const std::exception& e) {
        logFile_.Write(e.what());
        FailedWith(e.what());
    } catch (...) {
        logFile_.Write("销卡时出现未知错误");
        FailedWith("销卡时出现未知错误");
    }
    return false;
}
