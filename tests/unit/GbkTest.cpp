#include "common/Gbk.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

// Every expectation here is written out byte for byte: the GBK bytes as
// code page 936 has them, the UTF-8 bytes as the compiler writes a literal.
namespace {

struct Pair {
    const char* Name;
    std::string Utf8;
    std::string Gbk;
};

void PrintTo(const Pair& pair, std::ostream* out)
{
    *out << pair.Name;
}

// Characters with one form in each encoding: converting either way gives
// the other.
const Pair BothWays[] = {
    {"Zhong", "中", "\xD6\xD0"},
    {"Wen", "文", "\xCE\xC4"},
    {"DoorLock", "门锁", "\xC3\xC5\xCB\xF8"},
    {"MixedWithAscii", "新建房间 room 101", "\xD0\xC2\xBD\xA8\xB7\xBF\xBC\xE4 room 101"},
    {"GuestName", "张三", "\xD5\xC5\xC8\xFD"},
    {"Punctuation", "“·—，。￥”", "\xA1\xB0\xA1\xA4\xA1\xAA\xA3\xAC\xA1\xA3\xA3\xA4\xA1\xB1"},
    {"EuroIsTheSingleByte80", "€", "\x80"},
    {"AsciiControlsAndNul", std::string("a\0b\t\r\n", 6), std::string("a\0b\t\r\n", 6)},
    // Code page 936 as Windows has it: user-defined cells and the cells GBK
    // leaves empty are private use characters.
    {"UserDefinedFirst", "\uE000", "\xAA\xA1"},
    {"UserDefinedEndOfAF", "\uE233", "\xAF\xFE"},
    {"UserDefinedF8", "\uE234", "\xF8\xA1"},
    {"UserDefinedLast", "\uE4C5", "\xFE\xFE"},
    {"UserDefinedLowTrail", "\uE4C6", "\xA1\x40"},
    {"UserDefinedBefore7F", "\uE504", "\xA1\x7E"},
    {"UserDefinedAfter7F", "\uE505", "\xA1\x80"},
    {"UserDefinedA7A0", "\uE765", "\xA7\xA0"},
    {"EmptyCellA2AB", "\uE766", "\xA2\xAB"},
    {"EmptyCellA2E3", "\uE76C", "\xA2\xE3"},
    {"EmptyCellA6D9", "\uE78D", "\xA6\xD9"},
    {"EmptyCellA8BC", "\uE7C7", "\xA8\xBC"},
    {"EmptyCellA8BF", "\uE7C8", "\xA8\xBF"},
    {"EmptyCellA989", "\uE7E7", "\xA9\x89"},
    {"EmptyCellD7FA", "\uE810", "\xD7\xFA"},
    {"EmptyCellFE50", "\uE815", "\xFE\x50"},
    {"EmptyCellFE51", "\uE816", "\xFE\x51"},
    {"EmptyCellLast", "\uE864", "\xFE\xA0"},
    {"ByteFF", "\uF8F5", "\xFF"},
    {"RareCharacterInAName", "张\uE001", "\xD5\xC5\xAA\xA2"},
};

// Input that has no form in the other encoding: each bad character becomes
// one '?', and the text around it is kept.
const Pair FromUtf8[] = {
    {"NoGbkFormEmoji", "a😀b", "a?b"},
    {"NoGbkFormCopyright", "\xC2\xA9 2026", "? 2026"},
    {"NotUtf8", "a\xFF" "b", "a?b"},
    {"LoneContinuationByte", "a\x80" "b", "a?b"},
    {"CutShort", "a\xE6\x96", "a?"},
    {"TagCharactersAreNotDropped", "a\U000E0001\U000E007Fb", "a??b"},
};

const Pair FromGbk[] = {
    {"LeadWithoutTrail", "a?0b", "a\x81" "0b"},
    {"LeadBeforeBlank", "? x", "\xD0 x"},
    {"Trail7FIsOneCharacter", "a?b", "a\xD0\x7F" "b"},
    {"LeadByteAtTheEnd", "a?", "a\xD0"},
    {"LeadByteAlone", "?", "\x81"},
    {"ByteFFBeforeAscii", "\uF8F5" "a", "\xFF" "a"},
    {"EuroBetweenChinese", "中€文", "\xD6\xD0\x80\xCE\xC4"},
};

class GbkBothWays : public ::testing::TestWithParam<Pair> {};
class GbkFromUtf8 : public ::testing::TestWithParam<Pair> {};
class GbkFromGbk : public ::testing::TestWithParam<Pair> {};

std::string NameOf(const ::testing::TestParamInfo<Pair>& info)
{
    return info.param.Name;
}

} // namespace

TEST_P(GbkBothWays, ConvertsToTheOtherForm)
{
    EXPECT_EQ(Utf8ToGbk(GetParam().Utf8), GetParam().Gbk);
    EXPECT_EQ(GbkToUtf8(GetParam().Gbk), GetParam().Utf8);
}
INSTANTIATE_TEST_SUITE_P(Gbk, GbkBothWays, ::testing::ValuesIn(BothWays), NameOf);

TEST_P(GbkFromUtf8, BadCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(Utf8ToGbk(GetParam().Utf8), GetParam().Gbk);
}
INSTANTIATE_TEST_SUITE_P(Gbk, GbkFromUtf8, ::testing::ValuesIn(FromUtf8), NameOf);

TEST_P(GbkFromGbk, BadBytesBecomeQuestionMarks)
{
    EXPECT_EQ(GbkToUtf8(GetParam().Gbk), GetParam().Utf8);
}
INSTANTIATE_TEST_SUITE_P(Gbk, GbkFromGbk, ::testing::ValuesIn(FromGbk), NameOf);

// All 2149 private use characters U+E000-U+E864 have a cell each: the
// two-byte cells that decode into the area (UTF-8 EE 80 80 to EE A1 A4)
// decode to different characters, 2149 in all, and each encodes back to its
// own cell.
TEST(Gbk, EveryPrivateUseCharacterHasItsOwnCell)
{
    std::set<std::string> characters;
    int cellsBackToThemselves = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const std::string cell{static_cast<char>(lead), static_cast<char>(trail)};
            const std::string utf8 = GbkToUtf8(cell);
            if (utf8.size() != 3 || utf8 < "\xEE\x80\x80" || utf8 > "\xEE\xA1\xA4")
                continue;
            characters.insert(utf8);
            cellsBackToThemselves += Utf8ToGbk(utf8) == cell ? 1 : 0;
        }
    EXPECT_EQ(characters.size(), 2149u);
    EXPECT_EQ(cellsBackToThemselves, 2149);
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
                if (GbkToUtf8("\xB7\xA2\xBF\xA8\xB3\xC9\xB9\xA6," + std::to_string(i)) != "发卡成功," + std::to_string(i))
                    ++failures[t];
        });
    for (auto& th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}
