#pragma once

#include "doorlock/BaseDoorlock.h"
#include "hostwire/rvk7400.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The nine calls of the encoder library (rvk7400.h), however the library
// is reached: linked into this process, or loaded by a host process that
// can be ended and started again. Texts are the library's own bytes (GBK)
// in both directions; an output text is what the call left in its buffer,
// up to the first zero byte. A call returns the library's result, non-zero
// for success; a call that could not be made (the host process died, hung
// or cannot start) returns 0, and GetErrorStatus then says why.
//
// One caller at a time: the driver's encoder lock serialises the calls.
// Only EndCallsBy may come from another thread.
class EncoderLibrary {
public:
    using Clock = std::chrono::steady_clock;
    // Tells the operator something about the library (UTF-8).
    using Notice = std::function<void(const std::string& text)>;

    virtual ~EncoderLibrary() = default;

    // Called before each card operation: a binding that lost its library
    // gets it back here (and connects it again as it was), never in the
    // middle of an operation.
    virtual void BeginOperation() {}
    // From stop on: a call still running at the deadline is abandoned, and
    // calls after it fail. The in-process library cannot abandon a call.
    virtual void EndCallsBy(Clock::time_point deadline) { (void)deadline; }
    // The host process's state for the health check; nothing when the
    // library runs in this process.
    virtual std::optional<TLibraryState> HostState() const { return std::nullopt; }
    // Where to tell the operator what happens to the library's host from
    // now on (empty: nobody); what happened before is told at once.
    virtual void SetNotice(Notice notice) { (void)notice; }
    // Whether the last call could not be made at all (its host failed or
    // was not there): its outputs are not the library's.
    virtual bool LastCallFailed() const { return false; }

    virtual std::uint8_t SetConfiguration(const std::string& serverName, const std::string& userName,
                                          const std::string& password) = 0;
    virtual std::uint8_t ConnectionType(std::int32_t kind) = 0;
    virtual std::uint8_t RenewGuestInfo(const std::string& roomNo) = 0;
    virtual std::uint8_t EncodeCard(const std::string& roomNo, const std::string& beginTime,
                                    const std::string& endTime, const std::string& extra1,
                                    const std::string& extra2) = 0;
    virtual std::uint8_t GetCardSnrAfterEncode(std::string& serial) = 0;
    virtual std::uint8_t ReadCard(std::string& roomNo, std::string& checkInTime, std::string& checkOutTime,
                                  std::int32_t& cardState) = 0;
    virtual std::uint8_t CancelCard(std::int32_t mandatoryCancel) = 0;
    virtual std::uint8_t GetErrorStatus(std::int32_t& code, std::string& message) = 0;
    virtual std::uint8_t GetDllVersion(std::string& version) = 0;
};

// The nine entry points of an encoder library in this process.
struct EncoderLibraryEntryPoints {
    decltype(&::SetConfiguration) SetConfiguration = nullptr;
    decltype(&::ConnectionType) ConnectionType = nullptr;
    decltype(&::RenewGuestInfo) RenewGuestInfo = nullptr;
    decltype(&::EncodeCard) EncodeCard = nullptr;
    decltype(&::GetCardSnrAfterEncode) GetCardSnrAfterEncode = nullptr;
    decltype(&::ReadCard) ReadCard = nullptr;
    decltype(&::CancelCard) CancelCard = nullptr;
    decltype(&::GetErrorStatus) GetErrorStatus = nullptr;
    decltype(&::GetDllVersion) GetDllVersion = nullptr;
};

// The library in this process, through its entry points: loaded by the
// program (LoadedEncoderLibrary), or resolved when a test or benchmark
// links a library (Instance). A call that hangs or crashes takes the
// process with it.
class LinkedEncoderLibrary final : public EncoderLibrary {
public:
    explicit LinkedEncoderLibrary(const EncoderLibraryEntryPoints& entry) : entry_(entry) {}

    // The library the executable links (a test's fake, a benchmark's
    // library). Programs load theirs instead and never refer to it.
    static LinkedEncoderLibrary& Instance();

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

private:
    EncoderLibraryEntryPoints entry_;
};
