// The frames' bytes as the protocol header documents them, and what the
// decoders refuse.

#include "hostwire/RvkHostProtocol.h"

#include <gtest/gtest.h>

using namespace rvkhost;

namespace {

// Takes ints and narrows them to char, so a byte such as 0xFE can be listed without a cast.
std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (const int value : values)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

TEST(RvkHostProtocolTest, FramesHaveTheDocumentedBytes)
{
    // The first four bytes are the payload's length, lowest byte first, without themselves: 1 for
    // the function, 4 for the text's length and 2 for the text make 7.
    EXPECT_EQ(EncodeRequest({FunctionId::RenewGuestInfo, {"A\\"}, {}}),
              Bytes({7, 0, 0, 0, 3, 2, 0, 0, 0, 'A', '\\'}));
    EXPECT_EQ(EncodeRequest({FunctionId::CancelCard, {}, {-2}}), Bytes({5, 0, 0, 0, 7, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(EncodeAnswer(Hello{1, 936, AllFunctions, ""}),
              Bytes({17, 0, 0, 0, 1, 1, 0, 0, 0, 0xA8, 3, 0, 0, 0xFF, 1, 0, 0, 0, 0, 0, 0}));
    // Neither texts nor integers are counted in the frame, so the decoder must know them from the
    // function. 258 is 0x0102 and travels as 2, 1, 0, 0.
    EXPECT_EQ(EncodeAnswer(Result{FunctionId::GetErrorStatus, 1, {"ok"}, {258}}),
              Bytes({13, 0, 0, 0, 2, 8, 1, 2, 0, 0, 0, 'o', 'k', 2, 1, 0, 0}));
    EXPECT_EQ(EncodeAnswer(Crash{FunctionId::ReadCard, 11, "SIGSEGV"}),
              Bytes({17, 0, 0, 0, 3, 6, 11, 0, 0, 0, 7, 0, 0, 0, 'S', 'I', 'G', 'S', 'E', 'G', 'V'}));
    EXPECT_EQ(EncodeAnswer(Fatal{"x"}), Bytes({6, 0, 0, 0, 4, 1, 0, 0, 0, 'x'}));
    // The crash handler patches these bytes of a prepared frame.
    const std::string crash = EncodeAnswer(Crash{FunctionId::EncodeCard, 0x01020304, ""});
    // Both offsets count from the start of the whole frame, length header included: four header
    // bytes, the kind, then the function at 5 and the code from 6.
    EXPECT_EQ(crash[CrashFunctionOffset], 4);
    EXPECT_EQ(crash.substr(CrashCodeOffset, 4), Bytes({4, 3, 2, 1}));
}

TEST(RvkHostProtocolTest, DecodersRefuseWhatIsNotExactlyAFrameOfItsKind)
{
    struct Case {
        const char* name;
        std::string payload;
    };
    const std::string longSerial(RvkSerialSize + 1, '1');
    // These are bare payloads, as FrameDecoder hands them out, so the case built with EncodeAnswer
    // has its header cut off.
    const Case answers[] = {
        {"empty", ""},
        {"unknown kind", Bytes({5})},
        {"hello with a tenth function", Bytes({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0})},
        {"result of no function", Bytes({2, 0, 1})},
        {"result missing its integer", Bytes({2, 8, 1, 0, 0, 0, 0})},
        {"result text over its buffer, nothing after it",
         Bytes({2, 5, 1, 129, 0, 0, 0})},
        {"result text over its buffer",
         EncodeAnswer(Result{FunctionId::GetCardSnrAfterEncode, 1, {longSerial}, {}}).substr(FrameHeaderSize)},
        {"crash of an unknown function", Bytes({3, 10, 11, 0, 0, 0, 0, 0, 0, 0})},
        {"fatal with a byte left over", Bytes({4, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : answers)
        EXPECT_FALSE(DecodeAnswer(c.payload)) << c.name;
    // A crash while loading has no function.
    EXPECT_TRUE(DecodeAnswer(Bytes({3, 0, 11, 0, 0, 0, 0, 0, 0, 0})));
}

TEST(RvkHostProtocolTest, TheFrameDecoderWaitsForWholeFramesAndStopsAtAnOversizeOne)
{
    FrameDecoder decoder;
    const std::string two = Frame("ab") + Frame("");
    // Frame("ab") is six bytes long, so five of them are the header and 'a'.
    decoder.Feed(two.substr(0, 5));
    EXPECT_EQ(decoder.Next(), std::nullopt);
    EXPECT_TRUE(decoder.Pending());
    decoder.Feed(two.substr(5));
    EXPECT_EQ(decoder.Next(), "ab");
    EXPECT_EQ(decoder.Next(), "");
    EXPECT_FALSE(decoder.Pending());

    // The header announces 0x00010001, that is 65537 bytes. Next returns nullopt here as it does
    // while waiting; Failed tells the two apart.
    decoder.Feed(Bytes({1, 0, 1, 0}) + std::string(MaxPayloadSize + 1, 'x'));
    EXPECT_EQ(decoder.Next(), std::nullopt);
    EXPECT_TRUE(decoder.Failed());
}

} // namespace
