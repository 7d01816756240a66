// The Windows stand-in encoder library: the nine exported functions over a
// card kept in a small text file beside the DLL, for running rvkhost under
// Wine without the maker's library. Standard C++17 and the Win32 API only
// (mingw-w64 has no SQLite), so it is a reduced copy of the Linux stand-in:
// one card on the encoder, no accounts, no card history.
//
// Files in the DLL's own folder (or in LOCKGATE_STANDIN_STATE_DIR):
//   encodersim.journal   one UTF-8 line per call, as the Linux stand-in writes
//   standin-encoder.txt  the encoder: what lies on it and the last serial
//   standin-control.txt  armed behaviours, UTF-8, one per line:
//       FUNCTION fail CODE MESSAGE...  the next call fails (line consumed)
//       FUNCTION delay MS              every call sleeps MS ms first
//       FUNCTION crash                 every call writes to a null pointer
//       FUNCTION hang                  every call sleeps forever
// A call's journal line is written before its armed behaviour, so that the
// call that crashed or hung is in the journal.

#define RVK7400_API __declspec(dllexport)
#include "hostwire/rvk7400.h"

#include "SimError.h"
#include "StandInText.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* SuccessText = "操作成功";
constexpr const char* VersionText = "rvk7400 windows stand-in 1.0.0";
constexpr UINT GbkCodePage = 936;

// --- texts ------------------------------------------------------------------

std::wstring ToWide(std::string_view text, UINT codePage)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string FromWide(std::wstring_view wide, UINT codePage)
{
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    const int length = ::WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(codePage, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

// Always code page 936, whatever the system's ANSI code page is.
std::string GbkToUtf8(std::string_view gbk)
{
    return FromWide(ToWide(gbk, GbkCodePage), CP_UTF8);
}

std::string Utf8ToGbk(std::string_view utf8)
{
    return FromWide(ToWide(utf8, CP_UTF8), GbkCodePage);
}

// The room is kept as the hex of its GBK bytes, so that any bytes come back
// from ReadCard exactly as EncodeCard was given them.
std::string ToHex(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

std::string FromHex(std::string_view hex)
{
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw std::runtime_error("the encoder file holds a broken room");
    };
    if (hex.size() % 2 != 0)
        throw std::runtime_error("the encoder file holds a broken room");
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
    return bytes;
}

// --- files ------------------------------------------------------------------

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

std::runtime_error FileError(const char* what, const std::wstring& path)
{
    return std::runtime_error(std::string(what) + " " + FromWide(path, CP_UTF8) + ": error " +
                              std::to_string(::GetLastError()));
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file's bytes; nullopt when there is no such file.
std::optional<std::string> ReadWhole(const std::wstring& path)
{
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!file.Valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        throw FileError("cannot open", path);
    }
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    return bytes;
}

void WriteAll(HANDLE file, const std::string& bytes, const std::wstring& path)
{
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        throw FileError("cannot write to", path);
}

// Replaces the file by one with the bytes: written aside and moved over it,
// so that a reader sees the old file or the new one, never a part.
void Replace(const std::wstring& path, const std::string& bytes)
{
    const std::wstring aside = path + L".new";
    {
        Handle file(::CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
        if (!file.Valid())
            throw FileError("cannot create", aside);
        WriteAll(file.Get(), bytes, aside);
    }
    if (!::MoveFileExW(aside.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        throw FileError("cannot replace", path);
}

// One write of the whole line to a file opened for appending, so that the
// lines of several processes never interleave.
void AppendLine(const std::wstring& path, std::string line)
{
    line += '\n';
    Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, ShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!file.Valid())
        throw FileError("cannot open", path);
    WriteAll(file.Get(), line, path);
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The folder this DLL was loaded from, with a trailing backslash.
// Beside the DLL; or, where the DLL lies in a folder the service cannot
// write (as a site keeps the maker's library), the folder that
// LOCKGATE_STANDIN_STATE_DIR names (a Windows path ending in a backslash).
std::wstring StateFolder()
{
    std::wstring chosen(MAX_PATH, L'\0');
    const DWORD chosenLength =
        ::GetEnvironmentVariableW(L"LOCKGATE_STANDIN_STATE_DIR", chosen.data(), static_cast<DWORD>(chosen.size()));
    if (chosenLength > 0 && chosenLength < chosen.size())
        return chosen.substr(0, chosenLength);
    static const int anchor = 0;
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&anchor), &module))
        throw std::runtime_error("cannot find the library's module");
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            throw std::runtime_error("cannot find the library's file name");
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring StateFile(const wchar_t* name)
{
    static const std::wstring folder = StateFolder();
    return folder + name;
}

// --- the encoder ------------------------------------------------------------

// What lies on the encoder, and the last serial handed out. No file: a blank
// card, and no serial yet.
struct Encoder {
    std::string Present = "blank";  // none, blank or written
    std::string Serial;             // of the written card
    std::string RoomGbk;
    std::string Begin;
    std::string End;
    std::string State;  // valid, superseded or cancelled
    long long LastSerial = 0;

    static std::wstring File() { return StateFile(L"standin-encoder.txt"); }

    static Encoder Load()
    {
        Encoder encoder;
        const std::optional<std::string> text = ReadWhole(File());
        if (!text)
            return encoder;
        for (const std::string& line : SplitLines(*text)) {
            const std::size_t equals = line.find('=');
            if (equals == std::string::npos)
                continue;
            const std::string key = line.substr(0, equals);
            const std::string value = line.substr(equals + 1);
            if (key == "present")
                encoder.Present = value;
            else if (key == "serial")
                encoder.Serial = value;
            else if (key == "room-gbk-hex")
                encoder.RoomGbk = FromHex(value);
            else if (key == "begin")
                encoder.Begin = value;
            else if (key == "end")
                encoder.End = value;
            else if (key == "state")
                encoder.State = value;
            else if (key == "last-serial")
                encoder.LastSerial = std::stoll(value);
        }
        return encoder;
    }

    void Save() const
    {
        Replace(File(), "present=" + Present + "\nserial=" + Serial + "\nroom-gbk-hex=" + ToHex(RoomGbk) +
                            "\nbegin=" + Begin + "\nend=" + End + "\nstate=" + State +
                            "\nlast-serial=" + std::to_string(LastSerial) + "\n");
    }

    void RequireWritten() const
    {
        if (Present == "none")
            throw SimError(SimCode::NoCard, "编码器上没有卡");
        if (Present != "written")
            throw SimError(SimCode::BlankCard, "空白卡");
    }
};

// --- armed behaviours -------------------------------------------------------

struct Armed {
    std::optional<SimError> Fault;
    DWORD DelayMs = 0;
    bool Crash = false;
    bool Hang = false;
};

// Reads the control file for the function; a fail line it takes is removed
// from the file. Lines of other functions and lines it does not understand
// are kept as they are.
Armed TakeArmed(std::string_view function)
{
    const std::wstring file = StateFile(L"standin-control.txt");
    const std::optional<std::string> text = ReadWhole(file);
    Armed armed;
    if (!text)
        return armed;
    std::string kept;
    bool consumed = false;
    for (const std::string& line : SplitLines(*text)) {
        std::istringstream words(line);
        std::string name, action;
        words >> name >> action;
        bool keep = true;
        if (name == function) {
            if (action == "fail" && !armed.Fault && !consumed) {
                long long code = 0;
                if (words >> code) {
                    std::string message;
                    std::getline(words >> std::ws, message);
                    armed.Fault.emplace(static_cast<std::int32_t>(code), message);
                    keep = false;
                    consumed = true;
                }
            } else if (action == "delay") {
                long long ms = 0;
                if (words >> ms && ms > 0)
                    armed.DelayMs = static_cast<DWORD>(ms);
            } else if (action == "crash") {
                armed.Crash = true;
            } else if (action == "hang") {
                armed.Hang = true;
            }
        }
        if (keep)
            kept += line + "\n";
    }
    if (consumed)
        Replace(file, kept);
    return armed;
}

// --- one process's calls ----------------------------------------------------

// What one process's copy of the library remembers between calls, guarded
// by one lock: a call at a time.
struct ProcessState {
    bool Connected = false;
    std::int32_t ConnectionKind = 0;
    std::string LastSerial;  // of the card just written or read
    std::int32_t Code = 0;
    std::string Message = SuccessText;
};

SRWLOCK CallLock = SRWLOCK_INIT;
ProcessState Process;

class CallGuard {
public:
    CallGuard() { ::AcquireSRWLockExclusive(&CallLock); }
    ~CallGuard() { ::ReleaseSRWLockExclusive(&CallLock); }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
};

// Forgotten before the call, so that a call that fails (an armed fault
// too) leaves nothing of the one before.
void ForgetConnection()
{
    CallGuard guard;
    Process.Connected = false;
}

void ForgetLastSerial()
{
    CallGuard guard;
    Process.LastSerial.clear();
}

void SetStatus(std::int32_t code, std::string message)
{
    Process.Code = code;
    Process.Message = std::move(message);
}

// The journal's form of a GBK text argument.
std::string Quoted(const char* gbk)
{
    return gbk == nullptr ? "null" : JournalQuoted(GbkToUtf8(gbk));
}

std::string Text(const char* gbk, const char* what)
{
    if (gbk == nullptr)
        throw SimError(SimCode::BadArgument, std::string("参数错误: ") + what + "为空指针");
    return gbk;
}

void RequireConnection()
{
    if (!Process.Connected)
        throw SimError(SimCode::NotConnected, "未连接门锁数据库");
}

// Whether a function reports its outcome through GetErrorStatus (an armed
// fault is reported whatever the function).
enum class Status { Kept, Set };

// One library call: its journal line, the armed behaviour, then its work.
// A work that returns false fails quietly; SimError fails with its code and
// message. No exception leaves the library.
template <typename Line, typename Work>
RvkBool Call(std::string_view function, Line journalLine, Status status, Work work)
{
    CallGuard guard;
    RvkBool result = 0;
    try {
        AppendLine(StateFile(L"encodersim.journal"), journalLine());
        const Armed armed = TakeArmed(function);
        if (armed.Crash) {
            // Through a pointer the compiler cannot see to be null, so that
            // the write is not turned into a trap instruction.
            int* volatile nowhere = nullptr;
            *nowhere = 0;
        }
        while (armed.Hang)
            ::Sleep(INFINITE);
        if (armed.DelayMs > 0)
            ::Sleep(armed.DelayMs);
        if (armed.Fault) {
            SetStatus(armed.Fault->Code, armed.Fault->what());
        } else {
            try {
                result = work() ? 1 : 0;
                if (status == Status::Set)
                    SetStatus(0, SuccessText);
            } catch (const SimError& e) {
                SetStatus(e.Code, e.what());
            }
        }
    } catch (const std::exception& e) {
        result = 0;
        if (status == Status::Set)
            SetStatus(static_cast<std::int32_t>(SimCode::StateError), std::string("模拟器状态错误: ") + e.what());
    } catch (...) {
        result = 0;
        if (status == Status::Set)
            SetStatus(static_cast<std::int32_t>(SimCode::StateError), "模拟器状态错误");
    }
    return result;
}

} // namespace

extern "C" {

RvkBool RVK7400_CALL SetConfiguration(const char* serverName, const char* userName, const char* password)
{
    const auto line = [&] {
        return "SetConfiguration(" + Quoted(serverName) + ", " + Quoted(userName) + ", " + JournalHidden(password) +
               ")";
    };
    ForgetConnection();
    return Call("SetConfiguration", line, Status::Set, [&] {
        Text(serverName, "服务器名");
        const std::string user = Text(userName, "用户名");
        Text(password, "口令");
        if (user.empty())
            throw SimError(SimCode::AccessDenied, "用户名或口令错误");
        Process.Connected = true;
        return true;
    });
}

RvkBool RVK7400_CALL ConnectionType(std::int32_t kind)
{
    const auto line = [&] { return "ConnectionType(" + std::to_string(kind) + ")"; };
    return Call("ConnectionType", line, Status::Kept, [&] {
        Process.ConnectionKind = kind;
        return true;
    });
}

RvkBool RVK7400_CALL RenewGuestInfo(const char* roomNo)
{
    const auto line = [&] { return "RenewGuestInfo(" + Quoted(roomNo) + ")"; };
    return Call("RenewGuestInfo", line, Status::Set, [&] {
        const std::string room = Text(roomNo, "房间号");
        RequireConnection();
        // The card of the room on the encoder is superseded by the next.
        Encoder encoder = Encoder::Load();
        if (encoder.Present == "written" && encoder.RoomGbk == room && encoder.State == "valid") {
            encoder.State = "superseded";
            encoder.Save();
        }
        return true;
    });
}

RvkBool RVK7400_CALL EncodeCard(const char* roomNo, const char* beginTime, const char* endTime, const char* extra1,
                                const char* extra2)
{
    const auto line = [&] {
        return "EncodeCard(" + Quoted(roomNo) + ", " + Quoted(beginTime) + ", " + Quoted(endTime) + ", " +
               Quoted(extra1) + ", " + Quoted(extra2) + ")";
    };
    ForgetLastSerial();
    return Call("EncodeCard", line, Status::Set, [&] {
        const std::string room = Text(roomNo, "房间号");
        const std::string begin = Text(beginTime, "开始时间");
        const std::string end = Text(endTime, "结束时间");
        Text(extra1, "参数4");
        Text(extra2, "参数5");
        if (room.empty())
            throw SimError(SimCode::BadArgument, "参数错误: 房间号为空");
        if (!IsMinuteTime(begin) || !IsMinuteTime(end))
            throw SimError(SimCode::BadArgument, "参数错误: 时间格式应为 yyyy-mm-dd hh:nn");
        RequireConnection();
        Encoder encoder = Encoder::Load();
        if (encoder.Present == "none")
            throw SimError(SimCode::NoCard, "编码器上没有卡");
        encoder.LastSerial += 1;
        encoder.Present = "written";
        encoder.Serial = SerialText(encoder.LastSerial);
        encoder.RoomGbk = room;
        encoder.Begin = begin;
        encoder.End = end;
        encoder.State = "valid";
        encoder.Save();
        Process.LastSerial = encoder.Serial;
        return true;
    });
}

RvkBool RVK7400_CALL GetCardSnrAfterEncode(char* serial)
{
    CopyOut(serial, RvkSerialSize, "");
    const auto line = [&] { return "GetCardSnrAfterEncode(" + JournalOut(serial, "buffer") + ")"; };
    return Call("GetCardSnrAfterEncode", line, Status::Kept, [&] {
        CopyOut(serial, RvkSerialSize, Process.LastSerial);
        return !Process.LastSerial.empty();
    });
}

RvkBool RVK7400_CALL ReadCard(char* roomNo, char* checkInTime, char* checkOutTime, std::int32_t* cardState)
{
    CopyOut(roomNo, RvkRoomSize, "");
    CopyOut(checkInTime, RvkTimeSize, "");
    CopyOut(checkOutTime, RvkTimeSize, "");
    const auto line = [&] {
        return "ReadCard(" + JournalOut(roomNo, "buffer") + ", " + JournalOut(checkInTime, "buffer") + ", " +
               JournalOut(checkOutTime, "buffer") + ", " + JournalOut(cardState, "pointer") + ")";
    };
    ForgetLastSerial();
    return Call("ReadCard", line, Status::Set, [&] {
        const Encoder encoder = Encoder::Load();
        encoder.RequireWritten();
        CopyOut(roomNo, RvkRoomSize, encoder.RoomGbk);
        CopyOut(checkInTime, RvkTimeSize, encoder.Begin);
        CopyOut(checkOutTime, RvkTimeSize, encoder.End);
        if (cardState != nullptr)
            *cardState = encoder.State == "valid" ? 0 : encoder.State == "cancelled" ? 1 : 2;
        Process.LastSerial = encoder.Serial;
        return true;
    });
}

// The card on the encoder is erased: a blank card lies there afterwards.
RvkBool RVK7400_CALL CancelCard(std::int32_t mandatoryCancel)
{
    const auto line = [&] { return "CancelCard(" + std::to_string(mandatoryCancel) + ")"; };
    return Call("CancelCard", line, Status::Set, [&] {
        RequireConnection();
        Encoder encoder = Encoder::Load();
        encoder.RequireWritten();
        if (encoder.State != "valid" && mandatoryCancel == 0)
            throw SimError(SimCode::CardNotValid, "卡已失效");
        encoder.Present = "blank";
        encoder.Serial.clear();
        encoder.RoomGbk.clear();
        encoder.Begin.clear();
        encoder.End.clear();
        encoder.State.clear();
        encoder.Save();
        return true;
    });
}

RvkBool RVK7400_CALL GetErrorStatus(std::int32_t* code, char* message)
{
    const auto line = [&] { return "GetErrorStatus(" + JournalOut(code, "pointer") + ", " + JournalOut(message, "buffer") + ")"; };
    const RvkBool ok = Call("GetErrorStatus", line, Status::Kept, [] { return true; });
    CallGuard guard;
    if (code != nullptr)
        *code = Process.Code;
    CopyOut(message, RvkMessageSize, Utf8ToGbk(Process.Message));
    return ok;
}

RvkBool RVK7400_CALL GetDllVersion(char* version)
{
    CopyOut(version, RvkVersionSize, "");
    const auto line = [&] { return "GetDllVersion(" + JournalOut(version, "buffer") + ")"; };
    return Call("GetDllVersion", line, Status::Kept, [&] {
        CopyOut(version, RvkVersionSize, VersionText);
        return true;
    });
}

} // extern "C"
