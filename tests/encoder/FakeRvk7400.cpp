/*
 * The library functions here open a Scope on the one shared fake, which counts and records the
 * call, blocks it while a Hold matches and sleeps for CallTime; then the function answers from the
 * script. The mutex guards the recorded calls and the hold, while the script fields are read
 * without it, so a test sets them when no other thread is in a call. A hanging call is staged in
 * the order Hold, start a thread, WaitUntilHeld, Release, join.
 */
#include "FakeRvk7400.h"

#include "hostwire/rvk7400.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Hands out the owning pointer by reference, so that ResetFake can swap the object that Fake then
// returns.
std::unique_ptr<FakeRvk7400>& Instance()
{
    static auto fake = std::make_unique<FakeRvk7400>();
    return fake;
}

std::string Arg(const char* text)
{
    return text ? std::string(text) : std::string("<null>");
}

// Fills a buffer of the contract's size: the text, then zero bytes to the
// end; a text of the buffer's size or longer fills it with no zero.
void Fill(char* buffer, std::size_t size, const std::string& text)
{
    std::memset(buffer, 0, size);
    std::memcpy(buffer, text.data(), std::min(size, text.size()));
}

} // namespace

FakeRvk7400& Fake()
{
    return *Instance();
}

// Destroys the old fake, and a Scope keeps a reference to it; threads still inside a call must be
// joined first.
void ResetFake()
{
    Instance() = std::make_unique<FakeRvk7400>();
}

void FakeRvk7400::Hold(std::string function)
{
    std::lock_guard lock(mutex_);
    held_ = std::move(function);
}

bool FakeRvk7400::WaitUntilHeld(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return holdChanged_.wait_for(lock, timeout, [this] { return holding_; });
}

// Emptying held_ is what frees the call; a notification alone would put it back to waiting.
void FakeRvk7400::Release()
{
    std::lock_guard lock(mutex_);
    held_.clear();
    holdChanged_.notify_all();
}

// Compares by prefix: held_ "EncodeCard" matches the recorded "EncodeCard(101|...)".
void FakeRvk7400::WaitWhileHeld(const std::string& text)
{
    std::unique_lock lock(mutex_);
    if (held_.empty() || !text.starts_with(held_))
        return;
    holding_ = true;
    holdChanged_.notify_all();
    // Waiting gives up the mutex, so other threads can still record and list calls meanwhile.
    holdChanged_.wait(lock, [this] { return held_.empty(); });
    // Cleared when the held thread wakes, not in Release; join that thread before the next
    // WaitUntilHeld, or it may see the old hold.
    holding_ = false;
}

void FakeRvk7400::Record(std::string text)
{
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(text), std::this_thread::get_id()});
}

std::vector<std::string> FakeRvk7400::Calls() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const FakeCall& call : calls_)
        texts.push_back(call.Text);
    return texts;
}

std::vector<FakeCall> FakeRvk7400::CallsWithThreads() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

// Records before blocking, so a hung call is already in Calls.
FakeRvk7400::Scope::Scope(FakeRvk7400& fake, std::string text) : fake_(fake)
{
    const int now = ++fake_.inProgress_;
    int most = fake_.mostAtOnce_;
    // Raises the maximum without a lock: a failed exchange reloads most, so a thread with now = 2
    // stops once another has stored 3.
    while (now > most && !fake_.mostAtOnce_.compare_exchange_weak(most, now)) {
    }
    fake_.Record(text);
    fake_.WaitWhileHeld(text);
    if (fake_.CallTime.count() > 0)
        std::this_thread::sleep_for(fake_.CallTime);
}

FakeRvk7400::Scope::~Scope()
{
    --fake_.inProgress_;
}

extern "C" {

RvkBool SetConfiguration(const char* serverName, const char* userName, const char* password)
{
    FakeRvk7400::Scope call(Fake(), "SetConfiguration(" + Arg(serverName) + "|" + Arg(userName) + "|" +
                                        Arg(password) + ")");
    return Fake().SetConfigurationResult;
}

RvkBool ConnectionType(std::int32_t kind)
{
    FakeRvk7400::Scope call(Fake(), "ConnectionType(" + std::to_string(kind) + ")");
    return 1;
}

RvkBool RenewGuestInfo(const char* roomNo)
{
    FakeRvk7400::Scope call(Fake(), "RenewGuestInfo(" + Arg(roomNo) + ")");
    return Fake().RenewGuestInfoResult;
}

RvkBool EncodeCard(const char* roomNo, const char* beginTime, const char* endTime, const char* extra1,
                   const char* extra2)
{
    FakeRvk7400::Scope call(Fake(), "EncodeCard(" + Arg(roomNo) + "|" + Arg(beginTime) + "|" + Arg(endTime) + "|" +
                                        Arg(extra1) + "|" + Arg(extra2) + ")");
    return Fake().EncodeCardResult;
}

RvkBool GetCardSnrAfterEncode(char* serial)
{
    FakeRvk7400::Scope call(Fake(), "GetCardSnrAfterEncode");
    Fill(serial, RvkSerialSize, Fake().Serial);
    return !Fake().Serial.empty();
}

RvkBool ReadCard(char* roomNo, char* checkInTime, char* checkOutTime, std::int32_t* cardState)
{
    FakeRvk7400::Scope call(Fake(), "ReadCard");
    Fill(roomNo, RvkRoomSize, Fake().CardRoom);
    Fill(checkInTime, RvkTimeSize, Fake().CardCheckIn);
    Fill(checkOutTime, RvkTimeSize, Fake().CardCheckOut);
    *cardState = 1;
    // The buffers are filled even when the scripted result is a failure.
    return Fake().ReadCardResult;
}

RvkBool CancelCard(std::int32_t mandatoryCancel)
{
    FakeRvk7400::Scope call(Fake(), "CancelCard(" + std::to_string(mandatoryCancel) + ")");
    return Fake().CancelCardResult;
}

RvkBool GetErrorStatus(std::int32_t* code, char* message)
{
    FakeRvk7400::Scope call(Fake(), "GetErrorStatus");
    *code = Fake().ErrorCode;
    Fill(message, RvkMessageSize, Fake().ErrorMessage);
    return 1;
}

RvkBool GetDllVersion(char* version)
{
    FakeRvk7400::Scope call(Fake(), "GetDllVersion");
    Fill(version, RvkVersionSize, Fake().Version);
    return 1;
}

} // extern "C"
