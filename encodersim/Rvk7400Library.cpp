// The stand-in encoder library: the nine exported functions over the shared
// simulated device in SimState.

#define RVK7400_API __attribute__((visibility("default")))
#include "hostwire/rvk7400.h"

#include "SimError.h"
#include "SimState.h"
#include "StandInText.h"
#include "Transaction.h"
#include "common/Gbk.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr const char* SuccessText = "操作成功";
constexpr const char* VersionText = "rvk7400 simulator 1.0.0";

// What one process's copy of the library remembers between calls.
struct ProcessState {
    std::mutex Mutex;
    bool Connected = false;
    std::int32_t ConnectionKind = 0;
    std::string LastSerial;  // of the card just written or read
    std::int32_t Code = 0;
    std::string Message = SuccessText;
};

ProcessState& Process()
{
    static ProcessState state;
    return state;
}

void SetStatus(std::int32_t code, std::string message)
{
    std::lock_guard lock(Process().Mutex);
    Process().Code = code;
    Process().Message = std::move(message);
}

// The device state lives in the site's data folder when the program names
// one, else beside this library, wherever it was loaded from.
std::filesystem::path StateFolder()
{
    if (const char* data = std::getenv("LOCKGATE_DATA_DIR"); data != nullptr && *data != '\0')
        return data;
    static const int anchor = 0;
    Dl_info info{};
    if (::dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr)
        throw std::runtime_error("cannot find the library's folder");
    return std::filesystem::absolute(info.dli_fname).parent_path();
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
    return GbkToUtf8(gbk);
}

void RequireConnection()
{
    std::lock_guard lock(Process().Mutex);
    if (!Process().Connected)
        throw SimError(SimCode::NotConnected, "未连接门锁数据库");
}

// One connection to the shared state for the whole process, one call at a
// time: opening the file for every call would checkpoint and sync its
// write-ahead log each time, some milliseconds per call.
SimState& State()
{
    static SimState state(StateFolder());
    return state;
}

std::mutex& StateMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Whether a function reports its outcome through GetErrorStatus (an armed
// fault is reported whatever the function).
enum class Status { Kept, Set };

using Access = Transaction::Access;

// One try of a call's work in one transaction of the shared state: honour an
// armed fault, then do the work. A work that returns false fails quietly;
// SimError fails with its code and message, and what the call changed before
// it (a consumed fault) is kept.
template <typename Work>
RvkBool Attempt(SimState& state, std::string_view function, Status status, Access access, Work& work,
                std::int64_t& delay)
{
    Transaction transaction(state.Storage(), access);
    ArmedCall armed = state.TakeArmed(function);
    delay = armed.DelayMs;
    RvkBool result = 0;
    if (armed.Fault) {
        SetStatus(armed.Fault->Code, std::move(armed.Fault->Message));
    } else {
        try {
            result = work(state) ? 1 : 0;
            if (status == Status::Set)
                SetStatus(0, SuccessText);
        } catch (const SimError& e) {
            SetStatus(e.Code, e.what());
        }
    }
    transaction.Commit();
    return result;
}

// One library call: its journal line, then its work in one transaction. A
// call that only reads (access Read) takes no write lock of the state file;
// should it have to write after all (an armed fault or serial to consume),
// it is run again as a write transaction. No exception leaves the library.
// An armed delay is waited out after the transaction, so that a slow call
// does not hold the state's lock against the other processes.
template <typename Line, typename Work>
RvkBool Call(std::string_view function, Line journalLine, Status status, Access access, Work work)
{
    std::lock_guard lock(StateMutex());
    RvkBool result = 0;
    std::int64_t delay = 0;
    try {
        SimState& state = State();
        state.AddJournal(journalLine());
        try {
            result = Attempt(state, function, status, access, work, delay);
        } catch (const WriteNeeded&) {
            result = Attempt(state, function, status, Access::Write, work, delay);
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
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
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
    {
        std::lock_guard lock(Process().Mutex);
        Process().Connected = false;
    }
    return Call("SetConfiguration", line, Status::Set, Access::Read, [&](SimState& state) {
        Text(serverName, "服务器名");
        state.CheckAccount(Text(userName, "用户名"), Text(password, "口令"));
        std::lock_guard lock(Process().Mutex);
        Process().Connected = true;
        return true;
    });
}

RvkBool RVK7400_CALL ConnectionType(std::int32_t kind)
{
    const auto line = [&] { return "ConnectionType(" + std::to_string(kind) + ")"; };
    return Call("ConnectionType", line, Status::Kept, Access::Read, [&](SimState&) {
        std::lock_guard lock(Process().Mutex);
        Process().ConnectionKind = kind;
        return true;
    });
}

RvkBool RVK7400_CALL RenewGuestInfo(const char* roomNo)
{
    const auto line = [&] { return "RenewGuestInfo(" + Quoted(roomNo) + ")"; };
    return Call("RenewGuestInfo", line, Status::Set, Access::Read, [&](SimState& state) {
        const std::string room = Text(roomNo, "房间号");
        RequireConnection();
        state.RenewRoom(room);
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
    {
        std::lock_guard lock(Process().Mutex);
        Process().LastSerial.clear();
    }
    return Call("EncodeCard", line, Status::Set, Access::Write, [&](SimState& state) {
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
        std::string serial = state.WriteCard(room, begin, end);
        std::lock_guard lock(Process().Mutex);
        Process().LastSerial = std::move(serial);
        return true;
    });
}

RvkBool RVK7400_CALL GetCardSnrAfterEncode(char* serial)
{
    CopyOut(serial, RvkSerialSize, "");
    const auto line = [&] { return "GetCardSnrAfterEncode(" + JournalOut(serial, "buffer") + ")"; };
    return Call("GetCardSnrAfterEncode", line, Status::Kept, Access::Read, [&](SimState& state) {
        std::optional<std::string> text = state.TakeSerialOverride();
        if (!text) {
            std::lock_guard lock(Process().Mutex);
            text = Process().LastSerial;
        }
        CopyOut(serial, RvkSerialSize, Utf8ToGbk(*text));
        return !text->empty();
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
    {
        std::lock_guard lock(Process().Mutex);
        Process().LastSerial.clear();
    }
    return Call("ReadCard", line, Status::Set, Access::Read, [&](SimState& state) {
        const EncoderCard card = state.ReadWrittenCard();
        CopyOut(roomNo, RvkRoomSize, Utf8ToGbk(card.RoomNo));
        CopyOut(checkInTime, RvkTimeSize, Utf8ToGbk(card.BeginTime));
        CopyOut(checkOutTime, RvkTimeSize, Utf8ToGbk(card.EndTime));
        if (cardState != nullptr)
            *cardState = card.State == "valid" ? 0 : card.State == "cancelled" ? 1 : 2;
        std::lock_guard lock(Process().Mutex);
        Process().LastSerial = card.Serial;
        return true;
    });
}

RvkBool RVK7400_CALL CancelCard(std::int32_t mandatoryCancel)
{
    const auto line = [&] { return "CancelCard(" + std::to_string(mandatoryCancel) + ")"; };
    return Call("CancelCard", line, Status::Set, Access::Write, [&](SimState& state) {
        RequireConnection();
        state.CancelCard(mandatoryCancel != 0);
        return true;
    });
}

RvkBool RVK7400_CALL GetErrorStatus(std::int32_t* code, char* message)
{
    const auto line = [&] { return "GetErrorStatus(" + JournalOut(code, "pointer") + ", " + JournalOut(message, "buffer") + ")"; };
    const RvkBool ok = Call("GetErrorStatus", line, Status::Kept, Access::Read, [](SimState&) { return true; });
    std::lock_guard lock(Process().Mutex);
    if (code != nullptr)
        *code = Process().Code;
    try {
        CopyOut(message, RvkMessageSize, Utf8ToGbk(Process().Message));
    } catch (...) {
        CopyOut(message, RvkMessageSize, "");
    }
    return ok;
}

RvkBool RVK7400_CALL GetDllVersion(char* version)
{
    CopyOut(version, RvkVersionSize, "");
    const auto line = [&] { return "GetDllVersion(" + JournalOut(version, "buffer") + ")"; };
    return Call("GetDllVersion", line, Status::Kept, Access::Read, [&](SimState&) {
        CopyOut(version, RvkVersionSize, VersionText);
        return true;
    });
}

} // extern "C"
