#include "common/Gbk.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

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
    EXPECT_EQ(GbkToUtf8("a\xFF" "b"), "a?b");            // not GBK
    EXPECT_EQ(GbkToUtf8("a\xD0"), "a?");                 // cut short
    EXPECT_EQ(Utf8ToGbk(std::string("a\0b", 3)), std::string("a\0b", 3));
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
