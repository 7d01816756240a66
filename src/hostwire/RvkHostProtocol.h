#pragma once

// The frames between a program and rvkhost, the small process that loads the
// encoder library and makes its nine calls on the program's behalf, so that a
// library that hangs or crashes can be killed and started again, and so that
// a Windows build of the library can run under Wine.
//
// Standard C++17 and the standard library only: rvkhost is built from this
// header for Linux and, with mingw-w64, for Windows.
//
// The pipes
//   The program starts `rvkhost LIBRARY_PATH` with pipes on its stdin and
//   stdout, writes request frames to its stdin and reads answer frames from
//   its stdout. Before it loads the library the host moves its own stdout
//   aside and points descriptor 1 (and, on Windows, the standard output
//   handle) at stderr, so whatever the library prints goes to stderr and never
//   into the frames. Closing the host's stdin ends it with status 0.
//
// A frame
//   u32 payload length (little-endian, at most MaxPayloadSize), then the
//   payload. Integers in payloads are little-endian: u8, u32, i32 (two's
//   complement). A text is u32 byte count + the raw bytes, no zero byte.
//   Texts are the library's own bytes (GBK for this library) in both
//   directions; neither side converts them. An input text is handed to the
//   library zero-terminated, so a zero byte inside it ends it there.
//
// Request (program -> host), one at a time, each answered before the next:
//   u8 function id (FunctionId, 1..9)
//   the function's input texts, in argument order
//   the function's input integers (i32), in argument order
//
// Answers (host -> program): u8 AnswerKind, then by kind
//   Hello   first frame, before any request is read:
//           u32 ProtocolVersion, u32 ANSI code page, u32 the functions found
//           (bit id-1 set for each), text failure (empty when the library
//           loaded and all nine functions were found; else says why, UTF-8).
//           The code page is GetACP() on Windows and 0 on Linux, where the
//           library takes texts as the bytes it is given. When the library
//           did not load, the mask is 0 and the host exits with status 1
//           after this frame. When only some functions were found it stays
//           and serves those.
//   Result  u8 function id, u8 the RvkBool as the library returned it,
//           the output texts, then the output integers (i32), each in
//           argument order (GetErrorStatus: text message, integer code).
//           An output text is the buffer the host gave the call (the sizes
//           of rvk7400.h, zero-filled) up to its first zero byte or its end.
//   Crash   u8 function id (None when the library crashed while loading, in
//           place of the Hello), u32 code, text description. Linux: the
//           signal number (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and its
//           name; Windows: the exception code (0xC0000005 ...). The host
//           exits with status 3 right after it.
//   Fatal   text message (UTF-8). The host cannot go on: a frame it could
//           not read, or a call of a function it did not find. It exits with
//           status 2 after it.
//
// Exit statuses: 0 stdin closed, 1 library not loaded or the answer pipe
// broken, 2 usage or a Fatal, 3 after a Crash.

#include "rvk7400.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rvkhost {

inline constexpr std::uint32_t ProtocolVersion = 1;
inline constexpr std::uint32_t MaxPayloadSize = 64 * 1024;
inline constexpr std::size_t FrameHeaderSize = 4;

enum class FunctionId : std::uint8_t {
    None = 0,
    SetConfiguration = 1,
    ConnectionType = 2,
    RenewGuestInfo = 3,
    EncodeCard = 4,
    GetCardSnrAfterEncode = 5,
    ReadCard = 6,
    CancelCard = 7,
    GetErrorStatus = 8,
    GetDllVersion = 9,
};
inline constexpr std::size_t FunctionCount = 9;
inline constexpr std::uint32_t AllFunctions = (1u << FunctionCount) - 1;

enum class AnswerKind : std::uint8_t { Hello = 1, Result = 2, Crash = 3, Fatal = 4 };

// Where a Crash frame keeps its function id and code: the host prepares the
// frame before any call and patches these bytes in its crash handler.
inline constexpr std::size_t CrashFunctionOffset = FrameHeaderSize + 1;
inline constexpr std::size_t CrashCodeOffset = CrashFunctionOffset + 1;

// What travels for one function: its arguments by kind, in argument order.
struct FunctionShape {
    FunctionId Id;
    const char* Name;
    std::uint8_t TextInputs;
    std::uint8_t IntegerInputs;
    std::uint8_t TextOutputs;
    std::uint16_t TextOutputSizes[3];
    std::uint8_t IntegerOutputs;
};

inline constexpr FunctionShape Functions[FunctionCount] = {
    {FunctionId::SetConfiguration, "SetConfiguration", 3, 0, 0, {}, 0},
    {FunctionId::ConnectionType, "ConnectionType", 0, 1, 0, {}, 0},
    {FunctionId::RenewGuestInfo, "RenewGuestInfo", 1, 0, 0, {}, 0},
    {FunctionId::EncodeCard, "EncodeCard", 5, 0, 0, {}, 0},
    {FunctionId::GetCardSnrAfterEncode, "GetCardSnrAfterEncode", 0, 0, 1, {RvkSerialSize}, 0},
    {FunctionId::ReadCard, "ReadCard", 0, 0, 3, {RvkRoomSize, RvkTimeSize, RvkTimeSize}, 1},
    {FunctionId::CancelCard, "CancelCard", 0, 1, 0, {}, 0},
    {FunctionId::GetErrorStatus, "GetErrorStatus", 0, 0, 1, {RvkMessageSize}, 1},
    {FunctionId::GetDllVersion, "GetDllVersion", 0, 0, 1, {RvkVersionSize}, 0},
};

// The shape of a function id; nullptr for None and unknown ids.
inline const FunctionShape* FindShape(FunctionId id)
{
    const auto index = static_cast<std::size_t>(id);
    return index >= 1 && index <= FunctionCount ? &Functions[index - 1] : nullptr;
}

inline constexpr std::uint32_t FunctionBit(FunctionId id)
{
    return 1u << (static_cast<unsigned>(id) - 1);
}

struct Request {
    FunctionId Function = FunctionId::None;
    std::vector<std::string> Texts;
    std::vector<std::int32_t> Integers;
    bool operator==(const Request& o) const
    {
        return Function == o.Function && Texts == o.Texts && Integers == o.Integers;
    }
};

struct Hello {
    std::uint32_t Version = ProtocolVersion;
    std::uint32_t CodePage = 0;
    std::uint32_t FoundFunctions = 0;
    std::string Failure;
    bool operator==(const Hello& o) const
    {
        return Version == o.Version && CodePage == o.CodePage && FoundFunctions == o.FoundFunctions &&
               Failure == o.Failure;
    }
};

struct Result {
    FunctionId Function = FunctionId::None;
    std::uint8_t Value = 0;
    std::vector<std::string> Texts;
    std::vector<std::int32_t> Integers;
    bool operator==(const Result& o) const
    {
        return Function == o.Function && Value == o.Value && Texts == o.Texts && Integers == o.Integers;
    }
};

struct Crash {
    FunctionId Function = FunctionId::None;
    std::uint32_t Code = 0;
    std::string Description;
    bool operator==(const Crash& o) const
    {
        return Function == o.Function && Code == o.Code && Description == o.Description;
    }
};

struct Fatal {
    std::string Message;
    bool operator==(const Fatal& o) const { return Message == o.Message; }
};

using Answer = std::variant<Hello, Result, Crash, Fatal>;

// Appending to a payload.
inline void PutU8(std::string& out, std::uint8_t value)
{
    out.push_back(static_cast<char>(value));
}

inline void PutU32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

inline void PutI32(std::string& out, std::int32_t value)
{
    PutU32(out, static_cast<std::uint32_t>(value));
}

inline void PutText(std::string& out, std::string_view text)
{
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

inline std::uint32_t GetU32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Reading a payload front to back; every read fails once the payload is
// too short, and the reader stays failed.
class PayloadReader {
public:
    explicit PayloadReader(std::string_view payload) : rest_(payload) {}

    bool U8(std::uint8_t& value)
    {
        if (!Take(1))
            return false;
        value = static_cast<std::uint8_t>(taken_[0]);
        return true;
    }
    bool U32(std::uint32_t& value)
    {
        if (!Take(4))
            return false;
        value = GetU32(reinterpret_cast<const unsigned char*>(taken_.data()));
        return true;
    }
    bool I32(std::int32_t& value)
    {
        std::uint32_t raw = 0;
        if (!U32(raw))
            return false;
        value = static_cast<std::int32_t>(raw);
        return true;
    }
    bool Text(std::string& value, std::size_t maxSize = MaxPayloadSize)
    {
        std::uint32_t size = 0;
        if (!U32(size))
            return false;
        if (size > maxSize)
            return ok_ = false;
        if (!Take(size))
            return false;
        value.assign(taken_);
        return true;
    }
    bool AtEnd() const { return ok_ && rest_.empty(); }

private:
    bool Take(std::size_t size)
    {
        if (!ok_ || rest_.size() < size)
            return ok_ = false;
        taken_ = rest_.substr(0, size);
        rest_.remove_prefix(size);
        return true;
    }

    std::string_view rest_;
    std::string_view taken_;
    bool ok_ = true;
};

// A whole frame around a payload.
inline std::string Frame(std::string_view payload)
{
    std::string frame;
    frame.reserve(FrameHeaderSize + payload.size());
    PutU32(frame, static_cast<std::uint32_t>(payload.size()));
    frame.append(payload);
    return frame;
}

// Splits a byte stream into payloads. Feed it what the pipe gave; Next gives
// each whole payload in turn. A length over MaxPayloadSize cannot be
// skipped safely: the decoder fails for good.
class FrameDecoder {
public:
    void Feed(std::string_view bytes) { buffer_.append(bytes); }

    std::optional<std::string> Next()
    {
        if (failed_ || buffer_.size() < FrameHeaderSize)
            return std::nullopt;
        const std::uint32_t size = GetU32(reinterpret_cast<const unsigned char*>(buffer_.data()));
        if (size > MaxPayloadSize) {
            failed_ = true;
            return std::nullopt;
        }
        if (buffer_.size() - FrameHeaderSize < size)
            return std::nullopt;
        std::string payload = buffer_.substr(FrameHeaderSize, size);
        buffer_.erase(0, FrameHeaderSize + size);
        return payload;
    }

    bool Failed() const { return failed_; }
    // Bytes of a frame not yet complete (a stream that ends here was cut).
    bool Pending() const { return !buffer_.empty(); }
    // The bytes not taken as frames (what came instead of one, for the log).
    const std::string& Unread() const { return buffer_; }

private:
    std::string buffer_;
    bool failed_ = false;
};

inline std::string EncodeRequest(const Request& request)
{
    std::string payload;
    PutU8(payload, static_cast<std::uint8_t>(request.Function));
    for (const std::string& text : request.Texts)
        PutText(payload, text);
    for (const std::int32_t value : request.Integers)
        PutI32(payload, value);
    return Frame(payload);
}

// A request whose id is known and whose arguments are exactly its shape's.
inline std::optional<Request> DecodeRequest(std::string_view payload)
{
    PayloadReader reader(payload);
    std::uint8_t id = 0;
    if (!reader.U8(id))
        return std::nullopt;
    const FunctionShape* shape = FindShape(static_cast<FunctionId>(id));
    if (shape == nullptr)
        return std::nullopt;
    Request request;
    request.Function = shape->Id;
    request.Texts.resize(shape->TextInputs);
    request.Integers.resize(shape->IntegerInputs);
    for (std::string& text : request.Texts)
        reader.Text(text);
    for (std::int32_t& value : request.Integers)
        reader.I32(value);
    if (!reader.AtEnd())
        return std::nullopt;
    return request;
}

inline std::string EncodeAnswer(const Answer& answer)
{
    std::string payload;
    if (const auto* hello = std::get_if<Hello>(&answer)) {
        PutU8(payload, static_cast<std::uint8_t>(AnswerKind::Hello));
        PutU32(payload, hello->Version);
        PutU32(payload, hello->CodePage);
        PutU32(payload, hello->FoundFunctions);
        PutText(payload, hello->Failure);
    } else if (const auto* result = std::get_if<Result>(&answer)) {
        PutU8(payload, static_cast<std::uint8_t>(AnswerKind::Result));
        PutU8(payload, static_cast<std::uint8_t>(result->Function));
        PutU8(payload, result->Value);
        for (const std::string& text : result->Texts)
            PutText(payload, text);
        for (const std::int32_t value : result->Integers)
            PutI32(payload, value);
    } else if (const auto* crash = std::get_if<Crash>(&answer)) {
        PutU8(payload, static_cast<std::uint8_t>(AnswerKind::Crash));
        PutU8(payload, static_cast<std::uint8_t>(crash->Function));
        PutU32(payload, crash->Code);
        PutText(payload, crash->Description);
    } else {
        PutU8(payload, static_cast<std::uint8_t>(AnswerKind::Fatal));
        PutText(payload, std::get<Fatal>(answer).Message);
    }
    return Frame(payload);
}

namespace detail {

inline std::optional<Answer> DecodeResult(PayloadReader& reader)
{
    std::uint8_t id = 0;
    Result result;
    if (!reader.U8(id) || !reader.U8(result.Value))
        return std::nullopt;
    const FunctionShape* shape = FindShape(static_cast<FunctionId>(id));
    if (shape == nullptr)
        return std::nullopt;
    result.Function = shape->Id;
    result.Texts.resize(shape->TextOutputs);
    result.Integers.resize(shape->IntegerOutputs);
    for (std::size_t i = 0; i < result.Texts.size(); ++i)
        reader.Text(result.Texts[i], shape->TextOutputSizes[i]);
    for (std::int32_t& value : result.Integers)
        reader.I32(value);
    return result;
}

inline std::optional<Answer> DecodeCrash(PayloadReader& reader)
{
    std::uint8_t id = 0;
    Crash crash;
    if (!reader.U8(id) || !reader.U32(crash.Code) || !reader.Text(crash.Description))
        return std::nullopt;
    crash.Function = static_cast<FunctionId>(id);
    if (crash.Function != FunctionId::None && FindShape(crash.Function) == nullptr)
        return std::nullopt;
    return crash;
}

} // namespace detail

// An answer whose kind is known and whose fields are exactly its kind's:
// a Result's texts no longer than their buffers, no bytes left over.
inline std::optional<Answer> DecodeAnswer(std::string_view payload)
{
    PayloadReader reader(payload);
    std::uint8_t kind = 0;
    if (!reader.U8(kind))
        return std::nullopt;
    std::optional<Answer> answer;
    switch (static_cast<AnswerKind>(kind)) {
    case AnswerKind::Hello: {
        Hello hello;
        if (reader.U32(hello.Version) && reader.U32(hello.CodePage) && reader.U32(hello.FoundFunctions) &&
            reader.Text(hello.Failure) && (hello.FoundFunctions & ~AllFunctions) == 0)
            answer = hello;
        break;
    }
    case AnswerKind::Result:
        answer = detail::DecodeResult(reader);
        break;
    case AnswerKind::Crash:
        answer = detail::DecodeCrash(reader);
        break;
    case AnswerKind::Fatal: {
        Fatal fatal;
        if (reader.Text(fatal.Message))
            answer = fatal;
        break;
    }
    }
    if (!answer || !reader.AtEnd())
        return std::nullopt;
    return answer;
}

} // namespace rvkhost
