// Answers as pmsclient reads them: fields in order, exit codes, and
// answers that are not what the server sends.
#include "client/PmsResponse.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

TEST(PmsResponseTest, DoorResponseFieldsAndExitCode)
{
    const PmsResponse ok = PmsResponse::Parse("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                                              "<ResultMessage>发卡成功</ResultMessage><CardNo>-42</CardNo></DoorResponse>");
    EXPECT_EQ(ok.Root(), "DoorResponse");
    EXPECT_EQ(ok.Readable(), "RequestID: \nResultCode: 200\nResultMessage: 发卡成功\nCardNo: -42\n");
    EXPECT_EQ(ok.Field("CardNo"), "-42");
    EXPECT_EQ(ok.Field("Score"), std::nullopt);
    EXPECT_EQ(ok.ExitCode(), 0);

    const PmsResponse failed = PmsResponse::Parse(
        "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>注销卡失败 </ResultMessage>"
        "<CardNo>0</CardNo></DoorResponse>");
    EXPECT_EQ(failed.Field("ResultMessage"), "注销卡失败 ");
    EXPECT_EQ(failed.ExitCode(), 1);
    EXPECT_EQ(PmsResponse::Parse("<DoorResponse><ResultCode></ResultCode></DoorResponse>").ExitCode(), 1);
}

TEST(PmsResponseTest, NestedAndUnescapedTexts)
{
    // The police kind's answer: a guest without a result code.
    const PmsResponse guest = PmsResponse::Parse(
        "<PoliceResponse><Guest><RoomNo>0101</RoomNo><IdCardTypeID>11</IdCardTypeID><Name>A &amp; B</Name></Guest>"
        "</PoliceResponse>");
    EXPECT_EQ(guest.Readable(), "Guest.RoomNo: 0101\nGuest.IdCardTypeID: 11\nGuest.Name: A & B\n");
    EXPECT_EQ(guest.ExitCode(), 0);
    EXPECT_EQ(PmsResponse::Parse("<PoliceResponse></PoliceResponse>").Fields().size(), 0u);
}

TEST(PmsResponseTest, RejectsWhatIsNotAnAnswer)
{
    const std::string bad[] = {
        "",
        "   ",
        "not xml",
        "<DoorResponse><ResultCode>200</DoorResponse>",
        "<DoorResponse>\xC3\x28</DoorResponse>",  // invalid UTF-8
        "<DoorResponse>\xB7\xA2</DoorResponse>",  // GBK, not UTF-8
        "<a>\0</a>"s,
        "<!-- only a comment -->",
    };
    for (const std::string& text : bad)
        EXPECT_THROW(PmsResponse::Parse(text), PmsResponseError) << text;

    // As deep as a megabyte allows: refused, not walked into a stack overflow.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    EXPECT_THROW(PmsResponse::Parse(deep), PmsResponseError);
}
