// An encoder library for load benchmarks only: the nine functions of the
// encoder interface, each answering at once with success and a fixed card,
// so that a load run measures lockgate itself and not the encoder. Copied
// over librvk7400.so in a copy of the program folder (see run-load.sh).

#define RVK7400_API __attribute__((visibility("default")))
#include "hostwire/rvk7400.h"

#include <cstring>

namespace {

void CopyOut(char* buffer, std::size_t size, const char* text)
{
    if (buffer == nullptr)
        return;
    std::strncpy(buffer, text, size - 1);
    buffer[size - 1] = '\0';
}

} // namespace

extern "C" {

RvkBool RVK7400_CALL SetConfiguration(const char*, const char*, const char*)
{
    return 1;
}

RvkBool RVK7400_CALL ConnectionType(std::int32_t)
{
    return 1;
}

RvkBool RVK7400_CALL RenewGuestInfo(const char*)
{
    return 1;
}

RvkBool RVK7400_CALL EncodeCard(const char*, const char*, const char*, const char*, const char*)
{
    return 1;
}

RvkBool RVK7400_CALL GetCardSnrAfterEncode(char* serial)
{
    CopyOut(serial, RvkSerialSize, "0000000001");
    return 1;
}

RvkBool RVK7400_CALL ReadCard(char* roomNo, char* checkInTime, char* checkOutTime, std::int32_t* cardState)
{
    CopyOut(roomNo, RvkRoomSize, "0101");
    CopyOut(checkInTime, RvkTimeSize, "2024-05-01 14:00");
    CopyOut(checkOutTime, RvkTimeSize, "2024-05-03 12:00");
    if (cardState != nullptr)
        *cardState = 0;
    return 1;
}

RvkBool RVK7400_CALL CancelCard(std::int32_t)
{
    return 1;
}

RvkBool RVK7400_CALL GetErrorStatus(std::int32_t* code, char* message)
{
    if (code != nullptr)
        *code = 0;
    CopyOut(message, RvkMessageSize, "\xB2\xD9\xD7\xF7\xB3\xC9\xB9\xA6");  // "operation succeeded" in GBK
    return 1;
}

RvkBool RVK7400_CALL GetDllVersion(char* version)
{
    CopyOut(version, RvkVersionSize, "instant 1.0.0");
    return 1;
}

} // extern "C"
