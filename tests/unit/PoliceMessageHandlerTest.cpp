/*
 * Checks how a guest is turned into XML and how the handler wraps, sends and logs that answer.
 * GuestXml builds the expected markup on its own, and the conversion and handler tests compare
 * against it. Handler tests prepare a recording driver, pass one request through a
 * TPoliceMessageHandler, then examine the bytes written, the number of writes and the log entries.
 * The driver's guest has to be set before the call, because the answer is made during it.
 */
#include "support/DoorlockTestHost.h"
#include "support/RecordingConnection.h"
#include "support/RecordingPolice.h"

#include "kinds/police/PoliceMessageHandler.h"

#include <gtest/gtest.h>

namespace {

// The caller passes the salutation in, so the expected value is not worked out by the rule under
// test. Texts are joined without escaping, and IdCardTypeID is the constant 11.
std::string GuestXml(const TGuest& g, const std::string& salutation)
{
    return "<Guest><RoomNo>" + g.RoomNo + "</RoomNo><EnterTime>" + g.EnterTime +
           "</EnterTime><IdCardTypeID>11</IdCardTypeID><IdCardNo>" + g.IdCardNo + "</IdCardNo><Name>" + g.Name +
           "</Name><Nationality>" + g.Nationality + "</Nationality><GenderID>" + g.GenderID +
           "</GenderID><SalutationID>" + salutation + "</SalutationID><CountryCode>" + g.CountryCode +
           "</CountryCode><ProvinceCode>" + g.ProvinceCode + "</ProvinceCode><Address>" + g.Address +
           "</Address><Birthday>" + g.Birthday + "</Birthday></Guest>";
}

TEST(GuestToXml, WritesEveryFieldInOrderUnescaped)
{
    TGuest guest = SampleGuest();
    // These characters must come out unchanged; any escaping would break the byte-for-byte
    // comparison below.
    guest.Name = "A<B & C>";
    EXPECT_EQ(GuestToXml(guest),
              "<Guest><RoomNo>8201</RoomNo><EnterTime>2024-05-01 14:00:00</EnterTime><IdCardTypeID>11</IdCardTypeID>"
              "<IdCardNo>110101199001011234</IdCardNo><Name>A<B & C></Name><Nationality>中国</Nationality>"
              "<GenderID>1</GenderID><SalutationID>2</SalutationID><CountryCode>CN</CountryCode>"
              "<ProvinceCode>11</ProvinceCode><Address>北京市东城区</Address><Birthday>1990-01-01</Birthday></Guest>");
}

TEST(GuestToXml, SalutationIsGenderPlusOneAsSigned32Bit)
{
    // A sign and leading zeros are accepted: "+5" gives 5 + 1 = 6, "007" gives 7 + 1 = 8. The
    // largest 32-bit value wraps round to the smallest instead of being refused.
    const std::pair<const char*, const char*> cases[] = {
        {"1", "2"}, {"0", "1"}, {"-1", "0"}, {"+5", "6"}, {"007", "8"}, {"2147483647", "-2147483648"}};
    for (const auto& [gender, salutation] : cases) {
        TGuest guest = SampleGuest();
        guest.GenderID = gender;
        EXPECT_EQ(GuestToXml(guest), GuestXml(guest, salutation)) << gender;
    }
}

TEST(GuestToXml, GenderThatIsNoWholeNumberThrows)
{
    // The whole text must be one decimal number: surrounding spaces, a fraction, a hex prefix, a
    // lone sign and a double sign are all refused. 2147483648 is one above the largest value
    // accepted in the test before.
    for (const char* gender : {"", "abc", " 1", "1 ", "1.0", "0x1", "2147483648", "-", "+-1"}) {
        TGuest guest = SampleGuest();
        guest.GenderID = gender;
        EXPECT_THROW(GuestToXml(guest), InvalidGender) << '"' << gender << '"';
    }
}

// gtest builds a new fixture for each test, so the recorders start fresh every time.
class PoliceMessageHandlerTest : public ::testing::Test {
protected:
    void Handle(const std::string& request, TBasePolice* driver)
    {
        TPoliceMessageHandler(Host.Log, driver).HandleMessage(Connection, request);
    }

    DoorlockTestHost Host;
    RecordingPolice Driver;
    RecordingConnection Connection;
};

TEST_F(PoliceMessageHandlerTest, AnswersEveryRequestWithTheCurrentGuest)
{
    TGuest guest = SampleGuest();
    guest.Name = "<王&五>";
    const std::string answer = "<PoliceResponse>" + GuestXml(guest, "2") + "</PoliceResponse>";
    for (const std::string request : {"", "not xml at all", "<Request type=\"Anything\"/>"}) {
        SCOPED_TRACE(request);
        // The log and the connection accumulate what they receive, so each request gets its own
        // pair; otherwise the second round would also see the first round's entries.
        DoorlockTestHost host;
        RecordingConnection connection;
        Driver.Guest = guest;
        TPoliceMessageHandler(host.Log, &Driver).HandleMessage(connection, request);
        // The terminating NUL belongs to the bytes sent but not to the logged answer. The single
        // write checked next means that both leave together.
        EXPECT_EQ(connection.Written, answer + '\0');
        EXPECT_EQ(connection.Writes, 1);
        EXPECT_EQ(host.LogEntries(),
                  (std::vector<std::string>{"收到消息: \r\n" + request, "返回结果: \r\n" + answer}));
    }
}

TEST_F(PoliceMessageHandlerTest, NoGuestSendsTheEmptyResponse)
{
    Handle("<R/>", &Driver);
    const std::string empty = "<PoliceResponse></PoliceResponse>";
    // 16 characters for the opening tag and 17 for the closing one. With the NUL, 34 bytes are
    // sent.
    ASSERT_EQ(empty.size(), 33u);
    EXPECT_EQ(Connection.Written, empty + '\0');
    EXPECT_EQ(Host.LogEntries(), (std::vector<std::string>{"收到消息: \r\n<R/>", "返回结果: \r\n" + empty}));
}

TEST_F(PoliceMessageHandlerTest, ChineseTextLeavesAsUtf8)
{
    Driver.Guest = SampleGuest();
    // The bytes are spelled out so that the check does not depend on the encoding of this source
    // file.
    Handle("", &Driver);
    // 张三: two characters of three bytes each.
    EXPECT_NE(Connection.Written.find("<Name>\xE5\xBC\xA0\xE4\xB8\x89</Name>"), std::string::npos);
}

TEST_F(PoliceMessageHandlerTest, FailuresSendNothingAndLogOnlyTheRequest)
{
    struct Case {
        const char* Name;
        std::function<void(RecordingPolice&)> SetUp;
        bool InstallDriver;
        // Lines expected after the request entry. Only the case without a driver has one; the
        // others leave nothing but their exception.
        std::vector<std::string> ExtraLog;
    };
    const Case cases[] = {
        {"no driver installed", [](RecordingPolice&) {}, false, {"没有安装公安接口驱动"}},
        {"GetGuest raises", [](RecordingPolice& d) { d.Raise = true; }, true, {}},
        {"GenderID empty", [](RecordingPolice& d) { d.Guest = SampleGuest(), d.Guest->GenderID = ""; }, true, {}},
        {"GenderID abc", [](RecordingPolice& d) { d.Guest = SampleGuest(), d.Guest->GenderID = "abc"; }, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        DoorlockTestHost host;
        RecordingPolice driver;
        RecordingConnection connection;
        c.SetUp(driver);
        // Any exception type passes, because the cases fail at different steps: no driver, a
        // raising driver, or a gender that cannot be converted.
        EXPECT_ANY_THROW(TPoliceMessageHandler(host.Log, c.InstallDriver ? &driver : nullptr)
                             .HandleMessage(connection, "<R/>"));
        // Not even the NUL or an opening tag may go out, so the answer has to be complete before
        // the first write.
        EXPECT_EQ(connection.Writes, 0);
        std::vector<std::string> log{"收到消息: \r\n<R/>"};
        log.insert(log.end(), c.ExtraLog.begin(), c.ExtraLog.end());
        EXPECT_EQ(host.LogEntries(), log);
    }
}

TEST_F(PoliceMessageHandlerTest, FailedWriteIsDroppedSilently)
{
    Connection.Fail = true;
    EXPECT_NO_THROW(Handle("<R/>", &Driver));
    // These are the same two entries as after a delivered answer, so the answer entry does not
    // prove that the peer received it.
    EXPECT_EQ(Host.LogEntries(), (std::vector<std::string>{"收到消息: \r\n<R/>",
                                                           "返回结果: \r\n<PoliceResponse></PoliceResponse>"}));
}

} // namespace
