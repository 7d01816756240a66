/*
 * Passes each call straight to the matching entry point and hands its result byte back unjudged.
 * Input strings go in as C strings with their bytes unconverted; output texts come back through
 * zeroed local buffers that RvkBufferText turns into strings. Output texts are assigned whether or
 * not the call succeeded, so a caller must look at the result before using them.
 */
#include "encoder/EncoderLibrary.h"

#include "hostwire/RvkBuffer.h"
#include "hostwire/rvk7400.h"

std::uint8_t LinkedEncoderLibrary::SetConfiguration(const std::string& serverName, const std::string& userName,
                                                    const std::string& password)
{
    // The pointers belong to the caller's strings; a text with a NUL inside ends there for a
    // reader of C strings.
    return entry_.SetConfiguration(serverName.c_str(), userName.c_str(), password.c_str());
}

std::uint8_t LinkedEncoderLibrary::ConnectionType(std::int32_t kind)
{
    return entry_.ConnectionType(kind);
}

std::uint8_t LinkedEncoderLibrary::RenewGuestInfo(const std::string& roomNo)
{
    return entry_.RenewGuestInfo(roomNo.c_str());
}

std::uint8_t LinkedEncoderLibrary::EncodeCard(const std::string& roomNo, const std::string& beginTime,
                                              const std::string& endTime, const std::string& extra1,
                                              const std::string& extra2)
{
    return entry_.EncodeCard(roomNo.c_str(), beginTime.c_str(), endTime.c_str(), extra1.c_str(), extra2.c_str());
}

std::uint8_t LinkedEncoderLibrary::GetCardSnrAfterEncode(std::string& serial)
{
    // Zeroed, so the conversion below meets no indeterminate bytes even when the library writes
    // nothing.
    char buffer[RvkSerialSize] = {};
    const std::uint8_t result = entry_.GetCardSnrAfterEncode(buffer);
    serial = RvkBufferText(buffer);
    return result;
}

std::uint8_t LinkedEncoderLibrary::ReadCard(std::string& roomNo, std::string& checkInTime, std::string& checkOutTime,
                                            std::int32_t& cardState)
{
    char room[RvkRoomSize] = {};
    char checkIn[RvkTimeSize] = {};
    char checkOut[RvkTimeSize] = {};
    // cardState goes in directly rather than through a local: if the library leaves it alone, the
    // caller's earlier value stays, while the three texts are replaced in either case.
    const std::uint8_t result = entry_.ReadCard(room, checkIn, checkOut, &cardState);
    roomNo = RvkBufferText(room);
    checkInTime = RvkBufferText(checkIn);
    checkOutTime = RvkBufferText(checkOut);
    return result;
}

std::uint8_t LinkedEncoderLibrary::CancelCard(std::int32_t mandatoryCancel)
{
    return entry_.CancelCard(mandatoryCancel);
}

std::uint8_t LinkedEncoderLibrary::GetErrorStatus(std::int32_t& code, std::string& message)
{
    char buffer[RvkMessageSize] = {};
    const std::uint8_t result = entry_.GetErrorStatus(&code, buffer);
    message = RvkBufferText(buffer);
    return result;
}

std::uint8_t LinkedEncoderLibrary::GetDllVersion(std::string& version)
{
    char buffer[RvkVersionSize] = {};
    const std::uint8_t result = entry_.GetDllVersion(buffer);
    version = RvkBufferText(buffer);
    return result;
}
