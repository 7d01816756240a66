#include "common/AsciiScan.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint64_t EveryByte(unsigned char value)
{
    return 0x0101010101010101ULL * value;
}

constexpr std::uint64_t HighBits = EveryByte(0x80);

std::uint64_t WordAt(const char* at)
{
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Whether some byte of the word is below limit (at most 0x80). A borrow
// can mark a byte above one that is below, never a word with none below.
bool SomeByteBelow(std::uint64_t word, unsigned char limit)
{
    return ((word - EveryByte(limit)) & ~word & HighBits) != 0;
}

bool SomeByteIs(std::uint64_t word, unsigned char value)
{
    return SomeByteBelow(word ^ EveryByte(value), 1);
}

bool IsControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

} // namespace

std::size_t AsciiPrefixLength(std::string_view text)
{
    std::size_t at = 0;
    while (at + sizeof(std::uint64_t) <= text.size() && (WordAt(text.data() + at) & HighBits) == 0)
        at += sizeof(std::uint64_t);
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80)
        ++at;
    return at;
}

bool HasControlByte(std::string_view text)
{
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= text.size(); at += sizeof(std::uint64_t)) {
        const std::uint64_t word = WordAt(text.data() + at);
        if (SomeByteBelow(word, 0x20) || SomeByteIs(word, 0x7F))
            return true;
    }
    for (; at < text.size(); ++at)
        if (IsControl(text[at]))
            return true;
    return false;
}
