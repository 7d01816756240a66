#pragma once

#include "doorlock/BaseDoorlock.h"
#include "encoder/EncoderLibrary.h"
#include "encoder/OptionDialog.h"

#include <memory>
#include <functional>
#include <mutex>
#include <atomic>
#include <chrono>
#include <string_view>

class TLogFile;
class TOption;

// The door-lock driver on the encoder library (rvk7400.h): connects to the
// lock-management database with the door-lock options, writes, reads and
// erases guest cards, and logs one line for every outcome. Card operations
// never throw: every failure becomes false and a log line. One encoder
// serves the whole process, so Open and the card operations run one at a
// time, whichever driver object and thread call them. An operation that
// finds the encoder held by another for longer than the options'
// EncoderWait fails with an "encoder busy" log line and leaves the encoder
// alone; the operation that holds it keeps it until it returns. A caller
// that must not wait takes the encoder with TryHoldEncoder first.
class TRvk7400Doorlock : public TBaseDoorlock {
public:
    // optionDialog may be empty: ShowOptions then shows nothing. The library
    // must outlive the driver.
    TRvk7400Doorlock(TOption& options, TLogFile& logFile, std::unique_ptr<OptionDialog> optionDialog,
                     EncoderLibrary& library = LinkedEncoderLibrary::Instance());

    void ShowOptions() override;
    bool Open() override;
    // Open at start-up while the listener already serves: until it
    // returns, card operations fail at once ("encoder not ready") instead
    // of waiting for a library that may take long to start or hang.
    bool OpenWhileServing();
    void Beep() override;
    bool Close() override;
    bool IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                   const std::string& RoomFloorCode, const std::string& RoomNo, const std::string& GuestName,
                   DateTime BeginTime, DateTime BeginTime2, DateTime EndTime, DateTime EndTime2, bool IsCopy,
                   std::int64_t& CardNo) override;
    bool ReadCard(std::int64_t& CardNo) override;
    bool EraseCard() override;
    bool ReadCardDetails(TCardDetails& Details) override;
    // The hold must be released on the thread that took it.
    std::unique_ptr<EncoderHold> TryHoldEncoder() override;
    std::string LastFailureMessage() override;
    bool LastCardNumberUnknown() override;
    void EndCallsBy(std::chrono::steady_clock::time_point deadline) override;
    std::optional<TLibraryState> LibraryState() const override;
    TEncoderState EncoderState() const override;
    // "connected", or not: "connecting" until the first attempt ends, "not
    // connected" after a failed one until an attempt succeeds.
    std::optional<TLibraryState> ConnectionState() const override;
    void SetLibraryNotice(std::function<void(const std::string&)> notice) override;

private:
    // The encoder's mutex, counting how deep it is held, so that the
    // status can say "busy" without trying to take it (a try would itself
    // make an operation find the encoder busy).
    class CountedMutex {
    public:
        void lock()
        {
            mutex_.lock();
            depth_.fetch_add(1);
        }
        bool try_lock()
        {
            if (!mutex_.try_lock())
                return false;
            depth_.fetch_add(1);
            return true;
        }
        template <class Rep, class Period>
        bool try_lock_for(const std::chrono::duration<Rep, Period>& wait)
        {
            if (!mutex_.try_lock_for(wait))
                return false;
            depth_.fetch_add(1);
            return true;
        }
        void unlock()
        {
            depth_.fetch_sub(1);
            mutex_.unlock();
        }
        bool Held() const { return depth_.load() > 0; }

    private:
        std::recursive_timed_mutex mutex_;
        std::atomic<int> depth_{0};
    };

    // Recursive, so that the operations of a caller holding the encoder
    // (TryHoldEncoder) take it again on the same thread.
    static CountedMutex& EncoderMutex();
    // Whether a taking of the encoder goes on with the operation before it
    // (asks about its outcome) or starts a new one.
    enum class Continuing { No, Yes };
    // The encoder for one operation (e.g. "发卡"); not owned when it stayed
    // busy for the whole wait, which is then logged. A new operation gets
    // the library ready first (EncoderLibrary::BeginOperation).
    // While OpenWhileServing runs, an operation other than that Open is
    // refused at once.
    std::unique_lock<CountedMutex> TakeEncoder(std::string_view operation,
                                                             Continuing continuing = Continuing::No,
                                                             bool opening = false);
    // Tells the operator (the library's notice) as well as the log.
    void LogAndTell(const std::string& line);
    // Tells the operator only.
    void Tell(const std::string& line);
    // The library for one call: the call may keep the thread waiting on its
    // device, so the log entries the thread gathered go to the file first.
    EncoderLibrary& Library();
    // The library's ReadCard with the serial number, and the log line of its
    // outcome.
    bool ReadEncoderCard(TCardDetails& details);
    // SetConfiguration with the options, holding the encoder; the log line
    // of its outcome, with the library's reason when it failed.
    bool Connect();

    static constexpr std::string_view ConnectOperation = "连接门锁服务器";
    enum class Connection { NotTried, Connected, Failed };
    // Failed: tried again before the next operation.
    std::atomic<Connection> connection_ = Connection::NotTried;

    TOption& options_;
    TLogFile& logFile_;
    std::unique_ptr<OptionDialog> optionDialog_;
    EncoderLibrary& library_;
    std::mutex noticeMutex_;
    std::function<void(const std::string&)> notice_;
};
