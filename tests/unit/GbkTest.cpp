#include "common/Gbk.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {
std::string Utf8Of(char32_t c)
{
    std::string out;
    if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    }
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
}
} // namespace

TEST(Gbk, RoundTripsChineseText)
{
    const std::string utf8 = "新建房间 room 101";
    const std::string gbk = Utf8ToGbk(utf8);
    EXPECT_EQ(gbk, "\xD0\xC2\xBD\xA8\xB7\xBF\xBC\xE4 room 101");
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

TEST(Gbk, UnconvertibleOrInvalidInputBecomesQuestionMarks)
{
    EXPECT_EQ(Utf8ToGbk("a😀b"), "a?b");                // no GBK form
    EXPECT_EQ(Utf8ToGbk("a\xFF" "b"), "a?b");            // not UTF-8
    EXPECT_EQ(Utf8ToGbk("a\xE6\x96"), "a?");             // cut short
    EXPECT_EQ(GbkToUtf8("a\x81" "0b"), "a?0b");          // no trail byte
    EXPECT_EQ(GbkToUtf8("a\xD0\x7F" "b"), "a?b");        // 0x7F is no trail: one '?', no DEL
    EXPECT_EQ(Utf8ToGbk("a\U000E0001\U000E007Fb"), "a??b");  // tag characters are not dropped
    EXPECT_EQ(GbkToUtf8("a\xD0"), "a?");                 // cut short
    EXPECT_EQ(Utf8ToGbk(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// Code page 936 as Windows has it: user-defined cells and the cells GBK
// leaves empty are private use characters, in both directions.
TEST(Gbk, PrivateUseCellsMapAsWindowsMapsThem)
{
    struct Case {
        const char* Gbk;
        char32_t Character;
    };
    const Case cases[] = {
        {"\xAA\xA1", 0xE000}, {"\xAF\xFE", 0xE233}, {"\xF8\xA1", 0xE234}, {"\xFE\xFE", 0xE4C5},
        {"\xA1\x40", 0xE4C6}, {"\xA1\x7E", 0xE504}, {"\xA1\x80", 0xE505}, {"\xA7\xA0", 0xE765},
        {"\xA2\xAB", 0xE766}, {"\xA2\xE3", 0xE76C}, {"\xA6\xD9", 0xE78D}, {"\xA8\xBC", 0xE7C7},
        {"\xA8\xBF", 0xE7C8}, {"\xA9\x89", 0xE7E7}, {"\xD7\xFA", 0xE810}, {"\xFE\x50", 0xE815},
        {"\xFE\x51", 0xE816}, {"\xFE\xA0", 0xE864}, {"\xFF", 0xF8F5},
    };
    for (const Case& c : cases) {
        const std::string utf8 = Utf8Of(c.Character);
        EXPECT_EQ(GbkToUtf8(c.Gbk), utf8) << std::hex << static_cast<std::uint32_t>(c.Character);
        EXPECT_EQ(Utf8ToGbk(utf8), c.Gbk) << std::hex << static_cast<std::uint32_t>(c.Character);
    }
    // Every private use character from U+E000 to U+E864 has its own cell.
    std::string all;
    for (char32_t c = 0xE000; c <= 0xE864; ++c)
        all += Utf8Of(c);
    const std::string gbk = Utf8ToGbk(all);
    EXPECT_EQ(gbk.size(), 2u * (0xE864 - 0xE000 + 1));
    EXPECT_EQ(GbkToUtf8(gbk), all);
    // A guest name with a rare character kept in a user-defined cell.
    EXPECT_EQ(GbkToUtf8("\xD5\xC5\xAA\xA2"), "张\uE001");
}

TEST(Gbk, ValidatesUtf8Strictly)
{
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8("abc 注销卡成功 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("\xD7\xA2\xCF\xFA"));      // GBK bytes of Chinese text
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));              // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));          // surrogate
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));      // beyond U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\xE6\x96"));              // cut short
}

TEST(Gbk, ConvertsFromManyThreadsAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                if (GbkToUtf8(Utf8ToGbk("发卡成功,卡号为:" + std::to_string(i))) != "发卡成功,卡号为:" + std::to_string(i))
                    ++failures[t];
        });
    for (auto& th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}
