// A test-only encoder library for rvkhost, built for Linux and (with
// mingw-w64) as a Windows DLL.
//
// Each call appends itself, as the request frame that would have asked for
// it, to the file named by RVKHOST_TEST_JOURNAL, so a test sees exactly the
// bytes the library was handed. The last call's input texts and integers
// come back from the next calls' outputs: output text i is input text i,
// written without its zero when it fills the buffer, else followed by a
// zero and a tail that must not be read. A first text "no" makes a call
// fail, "crash", "abort" and "exit" end the process, "hang" never returns; ConnectionType and CancelCard
// return their argument as the RvkBool. GetDllVersion and loading print on
// stdout. Built with FAKE_LIBRARY_WITHOUT_CANCEL_CARD it lacks CancelCard.
// On Linux also: "forkexit" leaves a child (its pid in JOURNAL.child) that
// holds every descriptor and exits; "closeout" closes every descriptor
// but stderr and hangs; "crashlater" returns, and a thread of it crashes
// a moment later; "flood" writes 3 MB to stderr and returns.

#ifdef _WIN32
#define RVK7400_API __declspec(dllexport)
#else
#define RVK7400_API __attribute__((visibility("default")))
#endif
#include "hostwire/RvkHostProtocol.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace rvkhost;

namespace {

const bool printedAtLoad = [] {
    std::printf("fake library loaded\n");
    std::fflush(stdout);
    return true;
}();

Request last;

void Sleep1s()
{
#ifdef _WIN32
    ::Sleep(1000);
#else
    ::sleep(1);
#endif
}

void Journal(const Request& call)
{
    const char* path = std::getenv("RVKHOST_TEST_JOURNAL");
    if (path == nullptr)
        return;
    if (std::FILE* file = std::fopen(path, "ab")) {
        const std::string frame = EncodeRequest(call);
        std::fwrite(frame.data(), 1, frame.size(), file);
        std::fclose(file);
    }
}

RvkBool Input(FunctionId function, std::vector<std::string> texts, std::vector<std::int32_t> integers)
{
    last = Request{function, std::move(texts), std::move(integers)};
    Journal(last);
    const std::string first = last.Texts.empty() ? "" : last.Texts[0];
    if (first == "crash")
        *static_cast<volatile int*>(nullptr) = 1;
    if (first == "abort")
        std::abort();
    if (first == "exit")
        std::_Exit(5);
    if (first == "hang")
        for (;;)
            Sleep1s();
#ifndef _WIN32
    if (first == "forkexit") {
        if (const pid_t child = ::fork(); child == 0) {
            for (;;)
                Sleep1s();
        } else if (const char* path = std::getenv("RVKHOST_TEST_JOURNAL")) {
            if (std::FILE* file = std::fopen((std::string(path) + ".child").c_str(), "w")) {
                std::fprintf(file, "%d", static_cast<int>(child));
                std::fclose(file);
            }
        }
        std::_Exit(0);
    }
    if (first == "closeout") {
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        ::close(0);
        for (;;)
            Sleep1s();
    }
    if (first == "crashlater")
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            *static_cast<volatile int*>(nullptr) = 1;
        }).detach();
    if (first == "flood") {
        const std::string line(1023, 'x');
        for (int i = 0; i < 3 * 1024; ++i)
            if (::write(2, (line + "\n").data(), line.size() + 1) < 0)
                break;
    }
#endif
    if (!last.Integers.empty())
        return static_cast<RvkBool>(last.Integers[0]);
    return first == "no" ? 0 : 1;
}

void Output(std::size_t index, char* buffer, std::size_t size)
{
    const std::string text = index < last.Texts.size() ? last.Texts[index] : "";
    static const char tail[] = "\0NOT-TEXT";
    std::memcpy(buffer, text.data(), std::min(text.size(), size));
    if (text.size() < size)
        std::memcpy(buffer + text.size(), tail, std::min(sizeof tail, size - text.size()));
}

std::int32_t OutputInteger()
{
    return last.Integers.empty() ? 0 : last.Integers[0];
}

void JournalOutputCall(FunctionId function)
{
    Journal(Request{function, {}, {}});
}

} // namespace

extern "C" {

RVK7400_API RvkBool RVK7400_CALL SetConfiguration(const char* serverName, const char* userName, const char* password)
{
    return Input(FunctionId::SetConfiguration, {serverName, userName, password}, {});
}

RVK7400_API RvkBool RVK7400_CALL ConnectionType(std::int32_t kind)
{
    return Input(FunctionId::ConnectionType, {}, {kind});
}

RVK7400_API RvkBool RVK7400_CALL RenewGuestInfo(const char* roomNo)
{
    return Input(FunctionId::RenewGuestInfo, {roomNo}, {});
}

RVK7400_API RvkBool RVK7400_CALL EncodeCard(const char* roomNo, const char* beginTime, const char* endTime,
                                            const char* extra1, const char* extra2)
{
    return Input(FunctionId::EncodeCard, {roomNo, beginTime, endTime, extra1, extra2}, {});
}

RVK7400_API RvkBool RVK7400_CALL GetCardSnrAfterEncode(char* serial)
{
    JournalOutputCall(FunctionId::GetCardSnrAfterEncode);
    Output(0, serial, RvkSerialSize);
    return 1;
}

RVK7400_API RvkBool RVK7400_CALL ReadCard(char* roomNo, char* checkInTime, char* checkOutTime, std::int32_t* cardState)
{
    JournalOutputCall(FunctionId::ReadCard);
    Output(0, roomNo, RvkRoomSize);
    Output(1, checkInTime, RvkTimeSize);
    Output(2, checkOutTime, RvkTimeSize);
    *cardState = OutputInteger();
    return 1;
}

#ifndef FAKE_LIBRARY_WITHOUT_CANCEL_CARD
RVK7400_API RvkBool RVK7400_CALL CancelCard(std::int32_t mandatoryCancel)
{
    return Input(FunctionId::CancelCard, {}, {mandatoryCancel});
}
#endif

RVK7400_API RvkBool RVK7400_CALL GetErrorStatus(std::int32_t* code, char* message)
{
    JournalOutputCall(FunctionId::GetErrorStatus);
    *code = OutputInteger();
    Output(0, message, RvkMessageSize);
    return 1;
}

RVK7400_API RvkBool RVK7400_CALL GetDllVersion(char* version)
{
    JournalOutputCall(FunctionId::GetDllVersion);
    // Both ways a library may print: the C runtime's stream and the system's
    // standard output; neither may reach the frames.
    std::printf("GetDllVersion printing\n");
    std::fflush(stdout);
#ifdef _WIN32
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "raw bytes\n", 10, &written, nullptr);
#else
    [[maybe_unused]] const ssize_t written = ::write(1, "raw bytes\n", 10);
#endif
    Output(0, version, RvkVersionSize);
    return 1;
}

} // extern "C"
