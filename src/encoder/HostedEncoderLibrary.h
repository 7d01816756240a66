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
class HostedEncoderLibrary final : public EncoderLibrary {
public:
    using Log = std::function<void(std::string_view line)>;
    // Readies what the host needs before each start (Wine: its prefix and
    // server), telling the operator of anything slow; returns why it
    // cannot, or empty.
    using Prepare = std::function<std::string(const Notice& tell)>;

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

private:
    // The call's result, or nothing when it could not be made.
    std::optional<rvkhost::Result> Call(rvkhost::Request request);
    bool StartHost();
    // The host failed: logs the line, kills it, and fails the rest of the
    // operation with the reason.
    void HostFailed(const std::string& line, const std::string& reason);
    // A failure of this binding rather than the library: GetErrorStatus tells it.
    void Refuse(const std::string& reason);
    void Tell(const std::string& text);
    void SetState(bool ok, std::string detail);

    const Settings settings_;
    const Log log_;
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
};
