// The word-at-a-time scans against a byte-by-byte look, with the byte that
// matters at every place of the first words and of the tail.

#include "common/AsciiScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

std::size_t AsciiPrefixByBytes(std::string_view text)
{
    return static_cast<std::size_t>(
        std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) -
        text.begin());
}

bool HasControlByBytes(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

} // namespace

// Each byte value of interest, alone or after a non-ASCII byte (whose
// borrow must not hide or invent a match), at each place in texts of
// lengths around one and two words.
TEST(AsciiScanTest, AgreesWithAByteByByteLookWhereverTheByteStands)
{
    const unsigned char bytes[] = {0x00, 0x01, 0x09, 0x0A, 0x0D, 0x1F, 0x20, 0x21, 0x3C,
                                   0x7E, 0x7F, 0x80, 0x9F, 0xA0, 0xC2, 0xE4, 0xFE, 0xFF};
    for (std::size_t length = 0; length <= 19; ++length)
        for (std::size_t at = 0; at < length; ++at)
            for (const unsigned char byte : bytes)
                for (const char filler : {'a', '\xB0'}) {
                    std::string text(length, 'x');
                    if (at > 0)
                        text[at - 1] = filler;
                    text[at] = static_cast<char>(byte);
                    SCOPED_TRACE("length " + std::to_string(length) + ", byte " + std::to_string(byte) + " at " +
                                 std::to_string(at));
                    EXPECT_EQ(AsciiPrefixLength(text), AsciiPrefixByBytes(text));
                    EXPECT_EQ(HasControlByte(text), HasControlByBytes(text));
                }
}

TEST(AsciiScanTest, PlainTextOfAnyLength)
{
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string text(length, 'q');
        EXPECT_EQ(AsciiPrefixLength(text), length);
        EXPECT_FALSE(HasControlByte(text));
    }
    // The scans look at the view only, not past it.
    const std::string longer = "abcdefgh\x01ijklmnop";
    EXPECT_FALSE(HasControlByte(std::string_view(longer).substr(0, 8)));
    EXPECT_TRUE(HasControlByte(longer));
    EXPECT_EQ(AsciiPrefixLength(std::string_view("abc\xE4\xBD\xA0")), 3u);
}
