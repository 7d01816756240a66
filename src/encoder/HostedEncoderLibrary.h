#pragma once

#include "common/FileDescriptor.h"
#include "encoder/EncoderLibrary.h"
#include "encoder/RvkHostChild.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The encoder library in a host process (rvkhost) that this one starts and
// talks to over pipes, so that a call that hangs can be abandoned and a
// library that crashes takes only its host with it.
//
// When the host fails during a call (its output ends, a crash frame, no
// answer within the call timeout, or the stop's deadline) the call fails as
// if the library had returned false, one log line says what happened to the
// host, and the host is killed. The rest of that operation's calls fail at
// once: a card operation is never retried by itself. The next operation
// starts a new host, waits for its announcement and connects it to the
// lock-management database again as the last SetConfiguration did. A host
// that cannot start fails every operation, with a log line, until it can.
// GetErrorStatus after any of these answers here, with HostFailureCode and
// the reason.
//
// Between calls a thread of this object watches the host: one that ends
// (killed, out of memory, a library thread that crashed) is reaped at once,
// its end logged and told, and the health state fails until a new host has
// announced itself at the next operation. A start obeys the stop's
// deadline as a call does.
class HostedEncoderLibrary final : public EncoderLibrary {
public:
    using Log = std::function<void(std::string_view line)>;
    // Readies what the host needs before each start (Wine: its prefix and
    // server), telling the operator of anything slow; returns why it
    // cannot, or empty.
    struct Preparation {
        std::string Failure;  // why the host cannot start; empty: it can
        // A longer bound for this start's announcement (Wine filling a new
        // prefix); zero: StartTimeout.
        std::chrono::milliseconds StartTimeout{0};
    };
    using Prepare = std::function<Preparation(const Notice& tell)>;

    struct Settings {
        RvkHostChild::Command Command;
        // For the log: "Wine, /var/lib/lockgate/rvk7400.dll".
        std::string Description;
        // The ANSI code page the host must report (Wine: 936, so that the
        // library takes the GBK texts as GBK); none: any.
        std::optional<std::uint32_t> RequiredCodePage;
        std::chrono::milliseconds CallTimeout{std::chrono::seconds(60)};
        // For the host's announcement; a new Wine prefix takes long.
        std::chrono::milliseconds StartTimeout{std::chrono::seconds(60)};
        Prepare PrepareStart;
    };

    static constexpr std::int32_t HostFailureCode = -1;

    HostedEncoderLibrary(Settings settings, Log log);
    ~HostedEncoderLibrary() override;

    void BeginOperation() override;
    void EndCallsBy(Clock::time_point deadline) override;
    std::optional<TLibraryState> HostState() const override;
    void SetNotice(Notice notice) override;

    std::uint8_t SetConfiguration(const std::string& serverName, const std::string& userName,
                                  const std::string& password) override;
    std::uint8_t ConnectionType(std::int32_t kind) override;
    std::uint8_t RenewGuestInfo(const std::string& roomNo) override;
    std::uint8_t EncodeCard(const std::string& roomNo, const std::string& beginTime, const std::string& endTime,
                            const std::string& extra1, const std::string& extra2) override;
    std::uint8_t GetCardSnrAfterEncode(std::string& serial) override;
    std::uint8_t ReadCard(std::string& roomNo, std::string& checkInTime, std::string& checkOutTime,
                          std::int32_t& cardState) override;
    std::uint8_t CancelCard(std::int32_t mandatoryCancel) override;
    std::uint8_t GetErrorStatus(std::int32_t& code, std::string& message) override;
    std::uint8_t GetDllVersion(std::string& version) override;

    // The host's pid while one runs, else -1 (for tests and the health line).
    pid_t HostPid() const;
    // Whether the last call could not be made (GetErrorStatus tells why).
    bool LastCallFailed() const override { return !refusal_.empty(); }

private:
    // The call's result, or nothing when it could not be made.
    std::optional<rvkhost::Result> Call(rvkhost::Request request);
    bool StartHost();
    // How the host ended (kills and reaps it).
    static std::string EndOf(RvkHostChild& host);
    // The host failed: logs the line, kills it, and fails the rest of the
    // operation with the reason.
    void HostFailed(const std::string& line, const std::string& reason);
    // A failure of this binding rather than the library: GetErrorStatus tells it.
    void Refuse(const std::string& reason);
    void Tell(const std::string& text);
    void SetState(bool ok, std::string detail);
    // Hands the new host's end to the watcher.
    void Watch(const RvkHostChild& host);
    void WatchHosts(std::stop_token stop);
    // The watched host ended between calls.
    void HostEnded(pid_t pid);
    // Reaps the host, which has ended outside a call; logs and tells it.
    void ReapEndedHost();

    const Settings settings_;
    const Log log_;
    // Held by each call and start, and by the watcher while it reaps: the
    // watcher never takes a host away in the middle of a call.
    mutable std::recursive_mutex hostMutex_;
    std::unique_ptr<RvkHostChild> host_;
    std::uint32_t foundFunctions_ = 0;
    // Why the operation's calls fail without reaching the library; empty
    // while they reach it.
    std::string refusal_;
    std::optional<std::array<std::string, 3>> configuration_;
    std::optional<std::int32_t> connectionKind_;
    std::string lastStartFailure_;

    // Set from another thread at stop.
    FileDescriptor wake_;
    std::atomic<Clock::rep> stopDeadline_;

    mutable std::mutex stateMutex_;
    TLibraryState state_;
    pid_t pid_ = -1;
    Notice notice_;
    std::vector<std::string> untold_;

    // The watcher: its wake-up, the next host's end descriptor and pid for
    // it, under watchMutex_.
    FileDescriptor watchWake_;
    std::mutex watchMutex_;
    FileDescriptor nextWatched_{-1};
    pid_t nextWatchedPid_ = -1;
    std::jthread watcher_;
};
