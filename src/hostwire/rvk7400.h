#pragma once

// The encoder library: the lock maker's interface to the lock-management
// database and the card encoder, bound by name when a program loads.
//
// Texts are zero-terminated GBK strings. Buffers belong to the caller and
// have the sizes below; the library never writes past them, and a caller
// reads a buffer's text up to its first zero byte or its full size.
// A Boolean result is one byte: non-zero means success.

#include <cstddef>
#include <cstdint>

// The library uses the stdcall convention where the platform has one.
#if defined(__i386__)
#define RVK7400_CALL __attribute__((stdcall))
#else
#define RVK7400_CALL
#endif

// The library itself defines this to export the functions.
#ifndef RVK7400_API
#define RVK7400_API
#endif

using RvkBool = std::uint8_t;

inline constexpr std::size_t RvkSerialSize = 128;    // GetCardSnrAfterEncode
inline constexpr std::size_t RvkRoomSize = 128;      // ReadCard, room
inline constexpr std::size_t RvkTimeSize = 256;      // ReadCard, check-in and check-out
inline constexpr std::size_t RvkMessageSize = 128;   // GetErrorStatus
inline constexpr std::size_t RvkVersionSize = 128;   // GetDllVersion

extern "C" {

// Connects to the lock-management database; true when connected.
RVK7400_API RvkBool RVK7400_CALL SetConfiguration(const char* serverName, const char* userName, const char* password);
// 0 local, 1 network; takes effect at the next SetConfiguration.
RVK7400_API RvkBool RVK7400_CALL ConnectionType(std::int32_t kind);
// Cards made for the room from now on supersede its earlier cards.
RVK7400_API RvkBool RVK7400_CALL RenewGuestInfo(const char* roomNo);
// Writes a guest card on the encoder. Times as "yyyy-mm-dd hh:nn".
RVK7400_API RvkBool RVK7400_CALL EncodeCard(const char* roomNo, const char* beginTime, const char* endTime,
                                            const char* extra1, const char* extra2);
// The serial number of the card just written or read, as decimal digits.
RVK7400_API RvkBool RVK7400_CALL GetCardSnrAfterEncode(char* serial /* RvkSerialSize */);
RVK7400_API RvkBool RVK7400_CALL ReadCard(char* roomNo /* RvkRoomSize */, char* checkInTime /* RvkTimeSize */,
                                          char* checkOutTime /* RvkTimeSize */, std::int32_t* cardState);
// Cancels the card on the encoder; mandatoryCancel 1 forces it.
RVK7400_API RvkBool RVK7400_CALL CancelCard(std::int32_t mandatoryCancel);
// Code 0 and a success text, or the code and message of the last failure.
RVK7400_API RvkBool RVK7400_CALL GetErrorStatus(std::int32_t* code, char* message /* RvkMessageSize */);
RVK7400_API RvkBool RVK7400_CALL GetDllVersion(char* version /* RvkVersionSize */);

} // extern "C"
