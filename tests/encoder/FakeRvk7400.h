#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A scripted stand-in for the encoder library, linked in place of
// librvk7400.so: each function records its call and answers what the test
// set. Output buffers are filled to their full contract size, so a caller's
// buffer that is too small shows up under AddressSanitizer.
struct FakeCall {
    std::string Text;            // "Name(arg|arg)", texts as received (GBK bytes)
    std::thread::id Thread;
};

class FakeRvk7400 {
public:
    // The script.
    bool SetConfigurationResult = true;
    bool RenewGuestInfoResult = true;
    bool EncodeCardResult = true;
    bool ReadCardResult = true;
    bool CancelCardResult = true;
    std::string Serial = "000123";     // copied into the serial buffer; 128 bytes or more fill it without a zero
    std::int32_t ErrorCode = 0;
    std::string ErrorMessage;          // GBK; same rule as Serial
    std::string Version = "fake";     // same rule as Serial
    // What ReadCard leaves in its three buffers (GBK); the defaults fill
    // each buffer without a zero.
    std::string CardRoom = std::string(127, 'R');
    std::string CardCheckIn = std::string(255, 'I');
    std::string CardCheckOut = std::string(255, 'O');
    std::chrono::milliseconds CallTime{0};

    // Calls of the named function (e.g. "EncodeCard") stay inside the
    // library until Release: a hung encoder.
    void Hold(std::string function);
    // Waits until a held call is inside the library; false after timeout.
    bool WaitUntilHeld(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void Release();

    // Records a call; also used by tests for calls of their own (Beep).
    void Record(std::string text);
    std::vector<std::string> Calls() const;
    std::vector<FakeCall> CallsWithThreads() const;
    // The most library calls that were ever in progress at once.
    int MostAtOnce() const { return mostAtOnce_; }

    // Brackets one library call, counting overlaps and taking CallTime.
    class Scope {
    public:
        Scope(FakeRvk7400& fake, std::string text);
        ~Scope();

    private:
        FakeRvk7400& fake_;
    };

private:
    void WaitWhileHeld(const std::string& text);

    mutable std::mutex mutex_;
    std::condition_variable holdChanged_;
    std::string held_;
    bool holding_ = false;
    std::vector<FakeCall> calls_;
    std::atomic<int> inProgress_{0};
    std::atomic<int> mostAtOnce_{0};
};

// The one fake of the test program; ResetFake gives it a fresh script.
FakeRvk7400& Fake();
void ResetFake();
