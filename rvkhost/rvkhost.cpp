// rvkhost LIBRARY_PATH: loads the encoder library and serves its nine calls
// over stdin/stdout in the frames of hostwire/RvkHostProtocol.h.
//
// One source for Linux (dlopen) and Windows (LoadLibraryW, built with
// mingw-w64, also run under Wine). Nothing beyond the C/C++ runtime and
// the operating system.

#include "hostwire/RvkBuffer.h"
#include "hostwire/RvkHostProtocol.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>
#endif

using namespace rvkhost;

namespace {

enum ExitStatus { StdinClosed = 0, NotLoaded = 1, Broken = 1, Unusable = 2, Crashed = 3 };

// The descriptor the answers go to: the original stdout, moved aside.
int answerFd = -1;

// The function being called, for the crash handler.
volatile std::sig_atomic_t currentFunction = 0;

#ifdef _WIN32
using ssize_t = int;
// A call may move fewer bytes than asked for, so ReadAll and WriteAll call these wrappers in a
// loop instead of trusting one call.
ssize_t ReadSome(int fd, void* buffer, std::size_t size) { return _read(fd, buffer, static_cast<unsigned>(size)); }
ssize_t WriteSome(int fd, const void* buffer, std::size_t size)
{
    return _write(fd, buffer, static_cast<unsigned>(size));
}
#else
ssize_t ReadSome(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
ssize_t WriteSome(int fd, const void* buffer, std::size_t size) { return ::write(fd, buffer, size); }
#endif

// A pipe may take only part of a frame: if 60 of 100 bytes go out, the loop resumes at byte 60
// with 40 left. It allocates nothing, which lets the signal handler use it as well.
bool WriteAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = WriteSome(fd, bytes, size);
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Does not return when the write fails, so callers need no check. std::exit runs no destructors of
// main's locals, so the library is not unloaded through Library on that path.
void Send(const Answer& answer)
{
    const std::string frame = EncodeAnswer(answer);
    if (!WriteAll(answerFd, frame.data(), frame.size()))
        std::exit(Broken);
}

// Returns the exit status after sending, so that Serve can report and leave in one return
// statement.
int SendFatal(const std::string& message)
{
    Send(Fatal{message});
    return Unusable;
}

// Fills the buffer from fd; false at end of input (or an error) before it is full.
bool ReadAll(int fd, char* bytes, std::size_t size, std::size_t& got)
{
    // The count is reported even on failure: Serve uses it to tell input that ended between frames
    // (0) from input that ended within a header.
    got = 0;
    while (got < size) {
        const ssize_t n = ReadSome(fd, bytes + got, size - got);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Moves stdout aside for the answers, so that whatever the library prints
// lands on stderr.
void MoveStdoutAside()
{
#ifdef _WIN32
    // In text mode the runtime would turn each newline byte into two and take a Ctrl-Z byte as the
    // end of input, which would corrupt binary frames. The mode is set before the descriptor is
    // duplicated, so that the duplicate is binary too.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    answerFd = _dup(1);
    _dup2(2, 1);
    // Code that asks Windows for the standard handle, instead of going through this C runtime's
    // descriptor 1, must be led to stderr as well.
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
#else
    // The lowest free descriptor from 3 up, so the copy cannot land on a standard one that happens
    // to be closed. Close-on-exec keeps the answer channel out of programs the library may start.
    answerFd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    // This fails when the host was started with stderr closed. Descriptor 1 must still stop
    // pointing at the answer channel, so it goes to /dev/null instead.
    if (::dup2(2, 1) < 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
#endif
    if (answerFd < 0) {
        std::fprintf(stderr, "rvkhost: no stdout to answer on\n");
        std::exit(Broken);
    }
}

// Crash frames, made before any call: the handler only patches the function
// (and on Windows the code) and writes them.
#ifdef _WIN32
std::string crashFrame;
// The system handle behind answerFd, fetched in advance so that the exception filter can write
// without the C runtime.
HANDLE answerHandle = INVALID_HANDLE_VALUE;

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info)
{
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    crashFrame[CrashFunctionOffset] = static_cast<char>(currentFunction);
    // Lowest byte first: access violation 0xC0000005 goes out as 05 00 00 C0.
    for (int i = 0; i < 4; ++i)
        crashFrame[CrashCodeOffset + i] = static_cast<char>((code >> (8 * i)) & 0xFF);
    DWORD written = 0;
    WriteFile(answerHandle, crashFrame.data(), static_cast<DWORD>(crashFrame.size()), &written, nullptr);
    // Ends the process at once, without the detach routines of a library that has just crashed;
    // the program sees status 3.
    TerminateProcess(GetCurrentProcess(), Crashed);
    return EXCEPTION_EXECUTE_HANDLER;
}

void InstallCrashHandlers()
{
    // The zero code and the None function are placeholders of the right size, which the filter
    // overwrites in place.
    crashFrame = EncodeAnswer(Crash{FunctionId::None, 0, "unhandled exception"});
    // Needs answerFd, so MoveStdoutAside has to run first.
    answerHandle = reinterpret_cast<HANDLE>(_get_osfhandle(answerFd));
    // Without these modes Windows may show an error box and wait for someone to close it, and the
    // host would hang instead of reporting.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(OnUnhandledException);
}
#else
// One prepared frame per signal, since encoding allocates memory and that is not allowed in a
// signal handler. Only the function byte is left to fill in.
struct CrashSignal {
    int Number;
    const char* Name;
    std::string Frame;
};
// SIGABRT also covers a C++ exception that nobody catches, because std::terminate calls abort by
// default.
CrashSignal crashSignals[] = {
    {SIGSEGV, "SIGSEGV", {}}, {SIGBUS, "SIGBUS", {}}, {SIGFPE, "SIGFPE", {}},
    {SIGILL, "SIGILL", {}},   {SIGABRT, "SIGABRT", {}},
};

// Uses only prepared memory, write and _exit, which are allowed in a signal handler. _exit also
// skips exit handlers and static destructors, which could trip over the state the crash left
// behind.
void OnCrashSignal(int number)
{
    for (CrashSignal& crash : crashSignals) {
        if (crash.Number != number)
            continue;
        crash.Frame[CrashFunctionOffset] = static_cast<char>(currentFunction);
        WriteAll(answerFd, crash.Frame.data(), crash.Frame.size());
    }
    ::_exit(Crashed);
}

void InstallCrashHandlers()
{
    // Its own stack, so that a library that overran its stack is reported too.
    static std::vector<char> alternateStack(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
    // The vector behind this stack is static because the system keeps using the memory after this
    // function returns. The setting belongs to the calling thread, which is the one that later
    // makes the library calls.
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = OnCrashSignal;
    // SA_RESETHAND restores the default action on entry, so a second fault of the same kind inside
    // the handler ends the process instead of looping.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (CrashSignal& crash : crashSignals) {
        // Has to come before the handler is installed for this signal: the handler writes into the
        // frame at a fixed offset and needs it to have its full length.
        crash.Frame = EncodeAnswer(Crash{FunctionId::None, static_cast<std::uint32_t>(crash.Number), crash.Name});
        ::sigaction(crash.Number, &action, nullptr);
    }
    // A program that went away shows as a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
}
#endif

#ifdef _WIN32
void EndWithTheProgram()
{
    // Under Wine the program's end closes the pipes; a call that hangs
    // keeps the host until its service is stopped.
}
#else
// A host whose program has gone (killed, or ended while a call hangs) ends
// too, even in the middle of a call: nobody will read its answer.
void EndWithTheProgram()
{
    // When the parent ends, the system gives this process another parent, so a changed id means
    // that the program is gone. The thread looks once a second, and _Exit leaves without unloading
    // the library under a call that is still running.
    const pid_t program = ::getppid();
    std::thread([program] {
        for (;;) {
            ::sleep(1);
            if (::getppid() != program)
                std::_Exit(StdinClosed);
        }
    }).detach();
}
#endif

// The loaded library and the functions found in it.
class Library {
public:
    // The destructor releases the handle, so a copy would release it a second time.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

#ifdef _WIN32
    // With this flag the library's own dependencies are looked up in its directory first. Windows
    // defines that behaviour only for an absolute path.
    explicit Library(const wchar_t* path)
        : handle_(LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
    {
        if (handle_ == nullptr)
            failure_ = "cannot load the library: " + LastErrorText();
        else
            FindFunctions();
    }
    ~Library()
    {
        if (handle_ != nullptr)
            FreeLibrary(handle_);
    }
#else
    // RTLD_NOW resolves all symbols here, so an unresolved one becomes a load failure that can be
    // reported, not a crash in the middle of a call. RTLD_LOCAL keeps the library's symbols from
    // serving libraries loaded later.
    explicit Library(const char* path) : handle_(::dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr)
            failure_ = std::string("cannot load the library: ") + ::dlerror();
        else
            FindFunctions();
    }
    ~Library()
    {
        if (handle_ != nullptr)
            ::dlclose(handle_);
    }
#endif

    bool Loaded() const { return handle_ != nullptr; }
    // Not empty in two cases: the library did not load, or it loaded but lacks some functions.
    // Only Loaded tells them apart, and in the second case the functions that were found can still
    // be called.
    const std::string& Failure() const { return failure_; }

    std::uint32_t Found() const
    {
        std::uint32_t found = 0;
        for (const FunctionShape& shape : Functions)
            if (functions_[Index(shape.Id)] != nullptr)
                found |= FunctionBit(shape.Id);
        return found;
    }

    // The function of that id, with the type its declaration in rvk7400.h
    // gives (stdcall on i686); nullptr when the library lacks it.
    template <typename Function>
    Function* Get(FunctionId id) const
    {
        return reinterpret_cast<Function*>(functions_[Index(id)]);
    }

private:
    using Address = void (*)();
    // Ids count from 1 and slots from 0. An id of 0 would wrap to a huge index, so it must not get
    // here.
    static std::size_t Index(FunctionId id) { return static_cast<std::size_t>(id) - 1; }

    // A missing function leaves its slot null and its name in failure_, but does not stop the
    // search: the host still serves the others.
    void FindFunctions()
    {
        std::string missing;
        for (const FunctionShape& shape : Functions) {
            functions_[Index(shape.Id)] = Lookup(shape.Id);
            if (functions_[Index(shape.Id)] == nullptr)
                missing += std::string(missing.empty() ? "" : ", ") + shape.Name;
        }
        if (!missing.empty())
            failure_ = "functions missing from the library: " + missing;
    }

#ifdef _WIN32
    // A stdcall function's export may carry its argument bytes, with or
    // without the leading underscore, depending on the maker's toolchain.
    Address Lookup(FunctionId id) const
    {
// EncodeCard with 20 gives "EncodeCard", "_EncodeCard@20" and "EncodeCard@20"; the 20 is five
// pointers of 4 bytes each on i686. If a signature changes, its byte count has to change with it.
#define RVKHOST_NAMES(name, bytes) {#name, "_" #name "@" #bytes, #name "@" #bytes}
        // The rows are picked by Index(id), so they must stay in the order of the function ids.
        static const char* const names[FunctionCount][3] = {
            RVKHOST_NAMES(SetConfiguration, 12), RVKHOST_NAMES(ConnectionType, 4),
            RVKHOST_NAMES(RenewGuestInfo, 4),    RVKHOST_NAMES(EncodeCard, 20),
            RVKHOST_NAMES(GetCardSnrAfterEncode, 4), RVKHOST_NAMES(ReadCard, 16),
            RVKHOST_NAMES(CancelCard, 4),        RVKHOST_NAMES(GetErrorStatus, 8),
            RVKHOST_NAMES(GetDllVersion, 4),
        };
#undef RVKHOST_NAMES
        for (const char* name : names[Index(id)])
            if (const FARPROC address = GetProcAddress(handle_, name))
                return reinterpret_cast<Address>(address);
        return nullptr;
    }

    static std::string LastErrorText()
    {
        // Read first, because the calls below may replace the thread's last error.
        const DWORD code = GetLastError();
        wchar_t* wide = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
        std::string text = "error " + std::to_string(code);
        // The pointer stays null when the system has no text for the code; the answer is then just
        // "error" and the number.
        if (wide != nullptr) {
            char utf8[1024] = {};
            // One byte is held back so that the zeroed buffer still ends in a terminator.
            WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof utf8 - 1, nullptr, nullptr);
            LocalFree(wide);
            text += std::string(": ") + utf8;
            // System messages usually end in a line break, which would otherwise end up inside the
            // failure text.
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
                text.pop_back();
        }
        return text;
    }

    HMODULE handle_;
#else
    Address Lookup(FunctionId id) const
    {
        return reinterpret_cast<Address>(::dlsym(handle_, FindShape(id)->Name));
    }

    void* handle_;
#endif
    Address functions_[FunctionCount] = {};
    std::string failure_;
};

std::uint32_t AnsiCodePage()
{
#ifdef _WIN32
    return GetACP();
#else
    return 0;
#endif
}

// One name picks both the declared type and the id, so the two cannot drift apart. The pointer is
// not tested for null here; Serve checks the function's bit before it calls Call.
#define RVKHOST_FUNCTION(name) library.Get<decltype(::name)>(FunctionId::name)

// Expects a request that DecodeRequest accepted, since the texts and integers are indexed without
// a check. Output buffers are made from the function's shape, so the shape must list as many as
// the case below passes on.
Result Call(const Library& library, const Request& request)
{
    const FunctionShape& shape = *FindShape(request.Function);
    std::vector<std::vector<char>> buffers;
    for (std::size_t i = 0; i < shape.TextOutputs; ++i)
        buffers.emplace_back(shape.TextOutputSizes[i], '\0');
    const std::vector<std::string>& in = request.Texts;
    const std::vector<std::int32_t>& number = request.Integers;
    std::int32_t outInteger = 0;

    Result result;
    result.Function = request.Function;
    // Set just before the call and cleared right after it, so that a crash frame names the
    // function only while the library is running it. A crash at any other time carries 0.
    currentFunction = static_cast<std::sig_atomic_t>(request.Function);
    switch (request.Function) {
    case FunctionId::SetConfiguration:
        result.Value = RVKHOST_FUNCTION(SetConfiguration)(in[0].c_str(), in[1].c_str(), in[2].c_str());
        break;
    case FunctionId::ConnectionType:
        result.Value = RVKHOST_FUNCTION(ConnectionType)(number[0]);
        break;
    case FunctionId::RenewGuestInfo:
        result.Value = RVKHOST_FUNCTION(RenewGuestInfo)(in[0].c_str());
        break;
    case FunctionId::EncodeCard:
        result.Value =
            RVKHOST_FUNCTION(EncodeCard)(in[0].c_str(), in[1].c_str(), in[2].c_str(), in[3].c_str(), in[4].c_str());
        break;
    case FunctionId::GetCardSnrAfterEncode:
        result.Value = RVKHOST_FUNCTION(GetCardSnrAfterEncode)(buffers[0].data());
        break;
    case FunctionId::ReadCard:
        result.Value =
            RVKHOST_FUNCTION(ReadCard)(buffers[0].data(), buffers[1].data(), buffers[2].data(), &outInteger);
        break;
    case FunctionId::CancelCard:
        result.Value = RVKHOST_FUNCTION(CancelCard)(number[0]);
        break;
    case FunctionId::GetErrorStatus:
        result.Value = RVKHOST_FUNCTION(GetErrorStatus)(&outInteger, buffers[0].data());
        break;
    case FunctionId::GetDllVersion:
        result.Value = RVKHOST_FUNCTION(GetDllVersion)(buffers[0].data());
        break;
    case FunctionId::None:
        break;
    }
    currentFunction = 0;
    for (const std::vector<char>& buffer : buffers)
        result.Texts.emplace_back(RvkBufferText(buffer.data(), buffer.size()));
    // A function has at most one integer output here; for those without one, the unused zero is
    // not sent.
    if (shape.IntegerOutputs > 0)
        result.Integers.push_back(outInteger);
    return result;
}

#undef RVKHOST_FUNCTION

// Reads and answers requests until stdin ends; the exit status.
int Serve(const Library& library)
{
    const std::uint32_t found = library.Found();
    std::vector<char> payload;
    for (;;) {
        char header[FrameHeaderSize];
        std::size_t got = 0;
        if (!ReadAll(0, header, sizeof header, got)) {
            return got == 0 ? StdinClosed : SendFatal("the input ended inside a frame");
        }
        const std::uint32_t size = GetU32(reinterpret_cast<const unsigned char*>(header));
        // Checked before the resize, so that a damaged length cannot ask for up to 4 GB of memory.
        if (size > MaxPayloadSize)
            return SendFatal("a frame of " + std::to_string(size) + " bytes is over the limit");
        payload.resize(size);
        if (!ReadAll(0, payload.data(), size, got))
            return SendFatal("the input ended inside a frame");
        const std::optional<Request> request = DecodeRequest(std::string_view(payload.data(), size));
        if (!request)
            return SendFatal("a request that is not one of the nine calls with its arguments");
        if ((found & FunctionBit(request->Function)) == 0)
            return SendFatal(std::string("the library has no ") + FindShape(request->Function)->Name);
        Send(Call(library, *request));
    }
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: rvkhost LIBRARY_PATH\n");
        return Unusable;
    }
    // Loading a library runs its initialisers, which may print or crash. Stdout must therefore be
    // moved and the handlers installed before the library is loaded.
    MoveStdoutAside();
    InstallCrashHandlers();
    EndWithTheProgram();
    const Library library(argv[1]);
    // Sent even when loading failed, with no functions and the reason, so that the program learns
    // why the host ends with status 1.
    Send(Hello{ProtocolVersion, AnsiCodePage(), library.Loaded() ? library.Found() : 0, library.Failure()});
    if (!library.Loaded())
        return NotLoaded;
    return Serve(library);
}
