#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// The text an encoder library call left in a caller's buffer: up to its first
// zero byte, or the whole buffer when the library filled it without one.
inline std::string_view RvkBufferText(const char* buffer, std::size_t size)
{
    return std::string_view(buffer, ::strnlen(buffer, size));
}

template <std::size_t Size>
std::string_view RvkBufferText(const char (&buffer)[Size])
{
    return RvkBufferText(buffer, Size);
}
