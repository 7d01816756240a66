// pmsclient's command line: what each command sends, where, and the
// mistakes it refuses with a usage error.
#include "client/FiasCommand.h"
#include "client/PmsCommand.h"
#include "client/PmsRequest.h"
#include "config/SysOption.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Taking a vector lets the tests pass a braced list or a table row alike. No secret reader is
// handed on, which is why a password of "-" is refused when it comes through here.
PmsCommand Parse(std::vector<std::string_view> args)
{
    return ParsePmsCommand(args);
}

} // namespace

TEST(PmsCommandTest, IssueBuildsTheStay)
{
    // The two stamps cover both accepted forms: a blank or a T between date and time, and seconds
    // that may be left out. 14:00 becomes 14:00:00, while 12:00:30 keeps its seconds.
    const PmsCommand command = Parse({"--port", "9000", "issue", "0101", "2026-12-16 14:00", "2026-12-18T12:00:30",
                                      "--guest", "张三", "--building", "02", "--floor", "03", "--register", "R-1",
                                      "--copy", "--keep", "--repeat", "3", "--timeout", "2", "--raw"});
    // The expected request is built by IssueCardRequest itself, so this compares how the arguments
    // are mapped to fields and does not pin the XML text.
    IssueCardArgs expected;
    expected.RegisterId = "R-1";
    expected.RoomBuildingCode = "02";
    expected.RoomFloorCode = "03";
    expected.RoomNo = "0101";
    expected.GuestName = "张三";
    expected.CheckInDate = "2026-12-16";
    expected.CheckInTime = "14:00:00";
    expected.CheckOutDate = "2026-12-18";
    expected.CheckOutTime = "12:00:30";
    expected.IsCopy = true;
    expected.KeepConnection = true;
    EXPECT_EQ(command.Request, IssueCardRequest(expected));
    EXPECT_EQ(command.Kind, PmsServerKind::Doorlock);
    EXPECT_EQ(command.Port, 9000);
    EXPECT_EQ(command.Repeat, 3);
    EXPECT_EQ(command.Timeout, std::chrono::seconds(2));
    EXPECT_TRUE(command.Raw);
    EXPECT_EQ(command.Host, "127.0.0.1");

    // Without --building and --floor, room 0101 is sent with building 00 and floor 01. The
    // KeepConnection element is left out altogether when neither --keep nor --no-keep is given.
    const PmsCommand plain = Parse({"issue", "0101", "2026-12-16 14:00", "2026-12-18 12:00"});
    EXPECT_NE(plain.Request.find("<RoomBuildingCode>00</RoomBuildingCode><RoomFloorCode>01</RoomFloorCode>"),
              std::string::npos);
    EXPECT_EQ(plain.Request.find("KeepConnection"), std::string::npos);
    // The port stays unset instead of holding a number, so a caller can tell that it still has to
    // ask DefaultPort.
    EXPECT_FALSE(plain.Port);
    EXPECT_EQ(plain.Timeout, std::chrono::seconds(5));
}

TEST(PmsCommandTest, EveryCommandHasItsRequestAndKind)
{
    struct Case {
        std::vector<std::string_view> Args;
        std::string Request;
        PmsServerKind Kind;
    };
    // member-write takes either the three texts or a channel: with --channel 11 the texts are
    // empty strings, without it the channel is nullopt. member-read without options means flag 0
    // and no channel, and a value of -1 after --channel is read as a number, not as an option.
    const Case cases[] = {
        {{"read"}, ReadCardRequest(), PmsServerKind::Doorlock},
        {{"erase"}, EraseCardRequest(), PmsServerKind::Doorlock},
        {{"guest"}, GuestRequest(), PmsServerKind::Police},
        {{"member-write", "8001", "a", "b", "c"}, MemberWriteRequest({"8001", "a", "b", "c", std::nullopt}),
         PmsServerKind::Member},
        {{"member-write", "8001", "--channel", "11"}, MemberWriteRequest({"8001", "", "", "", 11}),
         PmsServerKind::Member},
        {{"member-read"}, MemberReadRequest(0, std::nullopt), PmsServerKind::Member},
        {{"member-read", "--flag", "1", "--channel", "-1"}, MemberReadRequest(1, -1), PmsServerKind::Member},
        {{"member-print", "51736294", "当前消费:100"}, MemberPrintRequest("51736294", "当前消费:100"),
         PmsServerKind::Member},
        {{"hand-issue"}, HandIssueRequest(), PmsServerKind::Hand},
        {{"hand-read", "--host", "::1"}, HandReadRequest(), PmsServerKind::Hand},
        {{"hand-erase"}, HandEraseRequest(), PmsServerKind::Hand},
    };
    for (const Case& c : cases) {
        const PmsCommand command = Parse(c.Args);
        EXPECT_EQ(command.Request, c.Request) << c.Args[0];
        EXPECT_EQ(command.Kind, c.Kind) << c.Args[0];
    }
    // Parsing only records the file name; the request text stays empty at this point.
    const PmsCommand send = Parse({"send", "request.xml"});
    EXPECT_EQ(send.RequestFile, "request.xml");
    EXPECT_TRUE(send.Request.empty());
    EXPECT_TRUE(Parse({"read", "--help"}).Help);
    // Help needs no command beside it, although an empty command line is refused below.
    EXPECT_TRUE(Parse({"-h"}).Help);
}

TEST(PmsCommandTest, RefusesWrongCommandLines)
{
    // Each row has one mistake. Some are limits, such as port 65536, one above the largest 16-bit
    // number; some are options given to a command that does not take them, such as --copy with
    // read. The bytes C3 28 are invalid UTF-8, because C3 must be followed by a byte from 80 to
    // BF.
    const std::vector<std::vector<std::string_view>> wrong = {
        {},
        {"open"},
        {"read", "extra"},
        {"issue", "0101", "2026-12-16 14:00"},
        {"issue", "0101", "2026-12-16", "2026-12-18 12:00"},
        {"issue", "0101", "16.12.2026 14:00", "2026-12-18 12:00"},
        {"issue", "0101", "2026-12-16 14:00", "2026-12-18 12:00", "--keep", "--no-keep"},
        {"issue", "\xC3\x28", "2026-12-16 14:00", "2026-12-18 12:00"},
        {"read", "--copy"},
        {"read", "--keep"},
        {"member-read", "--flag", "yes"},
        {"member-write", "8001", "a", "--channel", "11"},
        {"member-print", "51736294"},
        {"read", "--port"},
        {"read", "--port", "0"},
        {"read", "--port", "65536"},
        {"read", "--port", "80x"},
        {"read", "--timeout", "0"},
        {"read", "--repeat", "0"},
        {"read", "--verbose"},
        {"read", "--port", "1", "--port", "2"},
        {"send"},
    };
    for (const auto& args : wrong) {
        std::string line;
        for (const auto a : args)
            line += std::string(a) + " ";
        EXPECT_THROW(Parse(args), PmsUsageError) << line;
    }
}

// --timeout means the same in both modes: seconds, a fraction of them, or
// milliseconds with their unit.
TEST(PmsCommandTest, TimeoutHasOneUnitInBothModes)
{
    struct Case {
        std::string_view Value;
        std::chrono::milliseconds Expected;
    };
    // A bare number or one with s counts seconds, with up to three decimals: 1.25 gives 1250 ms.
    // The smallest value here is 1 ms and the largest one hour, which is 3600 or 3600000ms.
    const Case cases[] = {
        {"2", std::chrono::seconds(2)},     {"60", std::chrono::seconds(60)},  {"3600", std::chrono::hours(1)},
        {"0.5", std::chrono::milliseconds(500)}, {"1.25", std::chrono::milliseconds(1250)},
        {"0.001", std::chrono::milliseconds(1)}, {"2s", std::chrono::seconds(2)},
        {"250ms", std::chrono::milliseconds(250)}, {"3600000ms", std::chrono::hours(1)},
    };
    for (const Case& c : cases) {
        // The option stands after the command for one parser and before it for the other.
        EXPECT_EQ(Parse({"read", "--timeout", c.Value}).Timeout, c.Expected) << c.Value;
        EXPECT_EQ(ParseFiasCommand({"--timeout", c.Value, "read"}).Timeout, c.Expected) << c.Value;
    }

    // 0.0004 is less than a millisecond and 3600.001 is one millisecond too long. The last value
    // is 2 to the power of 64 plus 1: in unsigned 64-bit arithmetic it would wrap round to 1 and
    // pass as 1 ms, so the parser has to notice the overflow.
    const std::string_view wrong[] = {"0",  "0.0004", "0ms", "3601",  "3600.001", "3600001ms", "-1", "+2",
                                      "1.", ".5", "1.2345", "2 s", "2m", "1e3",   "ms",       "s",  "",
                                      "18446744073709551617ms"};
    for (const std::string_view value : wrong) {
        EXPECT_THROW(Parse({"read", "--timeout", value}), PmsUsageError) << value;
        EXPECT_THROW(ParseFiasCommand({"--timeout", value, "read"}), PmsUsageError) << value;
    }
}

// A card password given as "-" comes from the secret reader, so it never
// stands on the command line.
TEST(PmsCommandTest, MemberPrintPasswordFromStandardInput)
{
    // Counts the calls, to show that the reader runs once for "-" and is left alone when the
    // password is given directly.
    int reads = 0;
    const auto reader = [&] {
        ++reads;
        return std::string("51736294");
    };
    EXPECT_EQ(ParsePmsCommand({"member-print", "-", "当前消费:100"}, reader).Request,
              MemberPrintRequest("51736294", "当前消费:100"));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(ParsePmsCommand({"member-print", "4711", "t"}, reader).Request, MemberPrintRequest("4711", "t"));
    EXPECT_EQ(reads, 1);
    EXPECT_THROW(Parse({"member-print", "-", "t"}), PmsUsageError);
    // What the reader returns is checked like an argument: text that is not valid UTF-8 is a usage
    // error here too.
    EXPECT_THROW(ParsePmsCommand({"member-print", "-", "t"}, [] { return std::string("\xC3\x28"); }),
                 PmsUsageError);
}

TEST(PmsCommandTest, DefaultPortComesFromTheSettings)
{
    TempDir dir;
    // The directory is new and has no Option.ini, so Load leaves the built-in ports. Hand and
    // Doorlock share 8886.
    TSysOption none(dir / "Option.ini", "");
    none.Load();
    EXPECT_EQ(DefaultPort(PmsServerKind::Doorlock, none), 8886);
    EXPECT_EQ(DefaultPort(PmsServerKind::Police, none), 8885);
    EXPECT_EQ(DefaultPort(PmsServerKind::Member, none), 8883);
    EXPECT_EQ(DefaultPort(PmsServerKind::Hand, none), 8886);

    WriteBytes(dir / "Option.ini", "[SysOption]\r\nDoorlockPortNo=0x22B8\r\nHandPortNo=9001\r\nMemberPortNo=70000\r\n");
    TSysOption site(dir / "Option.ini", "");
    site.Load();
    // Ports may be written in hexadecimal: 0x22B8 is 8192 + 512 + 176 + 8 = 8888.
    EXPECT_EQ(DefaultPort(PmsServerKind::Doorlock, site), 8888);
    EXPECT_EQ(DefaultPort(PmsServerKind::Hand, site), 9001);
    // 70000 does not fit a port number. Load accepts the file, and the error comes only when this
    // port is asked for; it does not fall back to 8883.
    EXPECT_THROW(DefaultPort(PmsServerKind::Member, site), PmsUsageError);
}
