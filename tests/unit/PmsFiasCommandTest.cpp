// pmsclient's key-card mode on the command line: the commands and options
// it reads, the records it makes of them, the defaults it takes from the
// settings and the mistakes it refuses.
#include "client/FiasCommand.h"
#include "client/PmsCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = FiasKeyCommand::Kind;

// Joins the arguments for failure messages, so that a failing table row can be recognised.
std::string Line(const std::vector<std::string_view>& args)
{
    std::string line;
    for (const auto a : args)
        line += std::string(a) + " ";
    return line;
}

// A fixed time makes the stamps in the expected records constant: DA261216 and TI090507, with each
// part padded to two digits.
const DateTime Now = DateTime::FromParts(2026, 12, 16, 9, 5, 7);

} // namespace

TEST(PmsFiasCommandTest, ReadsCommandsInOrder)
{
    struct Case {
        std::vector<std::string_view> Args;
        std::vector<FiasKeyCommand> Keys;
    };
    // A command takes its room first and then a date if the next argument is one; otherwise that
    // argument starts the next command. In "new 415 duplicate 415" the word duplicate is no date,
    // so the first key ends with an empty one. An empty command line is valid and gives no keys.
    const Case cases[] = {
        {{}, {}},
        {{"read"}, {{Kind::Read, "", ""}}},
        {{"new", "415"}, {{Kind::New, "415", ""}}},
        {{"new", "415", "261218"}, {{Kind::New, "415", "261218"}}},
        // A room that looks like a date is still the room.
        {{"duplicate", "261218", "261219"}, {{Kind::Duplicate, "261218", "261219"}}},
        {{"new", "415", "duplicate", "415", "read", "delete", "415", "oneshot", "A-12", "280229"},
         {{Kind::New, "415", ""},
          {Kind::Duplicate, "415", ""},
          {Kind::Read, "", ""},
          {Kind::Delete, "415", ""},
          {Kind::OneShot, "A-12", "280229"}}},
        // Options may stand between the commands.
        {{"new", "415", "--guest", "张三", "read", "--kc", "2"}, {{Kind::New, "415", ""}, {Kind::Read, "", ""}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseFiasCommand(c.Args).Keys, c.Keys) << Line(c.Args);
}

TEST(PmsFiasCommandTest, ReadsOptions)
{
    const FiasCommand plain = ParseFiasCommand({"read"});
    EXPECT_TRUE(plain.Listen);
    EXPECT_EQ(plain.Host, "127.0.0.1");
    // Port, encoder code and code page stay unset here, so that ApplyFiasDefaults can tell them
    // from values that were given.
    EXPECT_FALSE(plain.Port);
    EXPECT_FALSE(plain.EncoderCode);
    EXPECT_FALSE(plain.CodePage);
    EXPECT_EQ(plain.Workstation, "PMSCLIENT");
    EXPECT_EQ(plain.Timeout, std::chrono::milliseconds(60000));
    EXPECT_FALSE(plain.Verbose || plain.Raw || plain.Help);

    const FiasCommand full =
        ParseFiasCommand({"--listen", "0", "--port-file", "port.txt", "--kc", "01", "--ws", "FRONT1", "--guest",
                          "Meyer, Anna", "--reservation", "88412", "--time", "11:00", "--code-page", "utf-8",
                          "--timeout", "0.25", "--verbose", "--raw", "new", "415"});
    EXPECT_TRUE(full.Listen);
    // Port 0 was given and is therefore set, unlike the unset port above. It is valid for
    // listening, where the system picks a free port.
    EXPECT_EQ(full.Port, 0);
    EXPECT_EQ(full.PortFile, "port.txt");
    EXPECT_EQ(full.EncoderCode, "01");
    EXPECT_EQ(full.Workstation, "FRONT1");
    EXPECT_EQ(full.Guest, "Meyer, Anna");
    EXPECT_EQ(full.Reservation, "88412");
    EXPECT_EQ(full.DepartureTime, "11:00");
    EXPECT_EQ(full.CodePage, FiasSettings::LinkCodePage::Utf8);
    EXPECT_EQ(full.Timeout, std::chrono::milliseconds(250));
    EXPECT_TRUE(full.Verbose && full.Raw);

    // --listen accepts a port alone and then uses loopback, or host and port together. An IPv6
    // address stands in brackets to separate its colons from the one before the port, and the
    // brackets are not part of Host.
    struct Endpoint {
        std::vector<std::string_view> Args;
        bool Listen;
        std::string Host;
        std::uint16_t Port;
    };
    const Endpoint endpoints[] = {
        {{"--listen", "5010"}, true, "127.0.0.1", 5010},
        {{"--listen", "0.0.0.0:5010"}, true, "0.0.0.0", 5010},
        {{"--connect", "192.168.1.20:5011"}, false, "192.168.1.20", 5011},
        {{"--connect", "[::1]:5012"}, false, "::1", 5012},
        {{"--connect", "pms-host:5013"}, false, "pms-host", 5013},
    };
    for (const Endpoint& e : endpoints) {
        const FiasCommand command = ParseFiasCommand(e.Args);
        EXPECT_EQ(command.Listen, e.Listen) << Line(e.Args);
        EXPECT_EQ(command.Host, e.Host) << Line(e.Args);
        EXPECT_EQ(command.Port, e.Port) << Line(e.Args);
    }
    EXPECT_EQ(ParseFiasCommand({"--code-page", "GBK"}).CodePage, FiasSettings::LinkCodePage::Gbk);
    // Help wins over the missing room, which would otherwise be a usage error.
    EXPECT_TRUE(ParseFiasCommand({"new", "--help"}).Help);
    EXPECT_TRUE(ParseFiasCommand({"-h"}).Help);
    // The help describes every command.
    for (const char* name : {"new", "duplicate", "oneshot", "delete", "read"})
        EXPECT_NE(std::string(FiasUsage).find("\n  " + std::string(name) + " "), std::string::npos) << name;
}

TEST(PmsFiasCommandTest, RefusesWrongCommandLines)
{
    // Dates are checked against the calendar: 261318 has month 13, and 270229 is refused because
    // 2027 is no leap year, while 280229 is accepted above. The character | ends a field in a
    // record, so it may not occur in a value. --connect needs a host and a port other than 0,
    // --port-file goes only with listening, and --port and --repeat belong to the other mode. A
    // timeout of 60000 counts as seconds and exceeds the hour.
    const std::vector<std::vector<std::string_view>> wrong = {
        {"open"},
        {"new"},
        {"new", ""},
        {"delete"},
        {"read", "415"},
        {"delete", "415", "261218"},
        {"new", "415", "2612180"},
        {"new", "415", "261318"},
        {"new", "415", "270229"},
        {"new", "4|15"},
        {"new", "\xC3\x28"},
        {"new", "415\x03"},
        {"--guest", "a|b", "read"},
        {"--kc", "", "read"},
        {"--time", "24:00", "read"},
        {"--time", "9:30", "read"},
        {"--time", "09:60", "read"},
        {"--code-page", "latin1", "read"},
        {"--timeout", "0", "read"},
        {"--timeout", "2min", "read"},
        {"--timeout", "60000", "read"},
        {"--listen", "65536", "read"},
        {"--listen", ":5010", "read"},
        {"--connect", "5010", "read"},
        {"--connect", "127.0.0.1:0", "read"},
        {"--listen", "1", "--connect", "127.0.0.1:2", "read"},
        {"--connect", "127.0.0.1:2", "--port-file", "p", "read"},
        {"--kc", "1", "--kc", "2", "read"},
        {"--kc"},
        {"--port", "5010", "read"},
        {"read", "--repeat", "2"},
    };
    for (const auto& args : wrong)
        EXPECT_THROW(ParseFiasCommand(args), PmsUsageError) << Line(args);
}

TEST(PmsFiasCommandTest, MakesOneRecordPerCommand)
{
    // Only options are parsed here; the keys come from the table, so each record is made with the
    // same set of values.
    FiasCommand command = ParseFiasCommand({"--kc", "01", "--ws", "FRONT1", "--guest", "张三", "--reservation",
                                            "88412", "--time", "11:00"});
    struct Case {
        FiasKeyCommand Key;
        std::string Record;
    };
    // The kind decides which values go into the record. A new, duplicate or one-shot key carries
    // all of them, with GD only if the key has a date. Delete leaves out the guest name and
    // departure time, and read also drops the room and reservation, though the options give all of
    // these.
    const Case cases[] = {
        {{Kind::New, "415", "261218"},
         "KR|KC01|KTN|RN415|WSFRONT1|G#88412|GN张三|GD261218|DT11:00|DA261216|TI090507|"},
        {{Kind::Duplicate, "415", ""}, "KR|KC01|KTD|RN415|WSFRONT1|G#88412|GN张三|DT11:00|DA261216|TI090507|"},
        {{Kind::OneShot, "415", "261216"},
         "KR|KC01|KTO|RN415|WSFRONT1|G#88412|GN张三|GD261216|DT11:00|DA261216|TI090507|"},
        {{Kind::Delete, "415", ""}, "KD|KC01|RN415|WSFRONT1|G#88412|DA261216|TI090507|"},
        {{Kind::Read, "", ""}, "KZ|KC01|WSFRONT1|DA261216|TI090507|"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FiasKeyRecord(c.Key, command, Now).Text(), c.Record);

    // Without the optional values the record leaves their fields out.
    FiasCommand bare = ParseFiasCommand({"--kc", "2"});
    // The workstation still appears, because it has the default PMSCLIENT, whereas guest,
    // reservation and times of departure have none.
    EXPECT_EQ(FiasKeyRecord({Kind::New, "415", ""}, bare, Now).Text(),
              "KR|KC2|KTN|RN415|WSPMSCLIENT|DA261216|TI090507|");
    EXPECT_EQ(FiasKeyRecord({Kind::Delete, "415", ""}, bare, Now).Text(), "KD|KC2|RN415|WSPMSCLIENT|DA261216|TI090507|");
}

TEST(PmsFiasCommandTest, TakesWhatIsMissingFromTheSettings)
{
    FiasSettings client;
    client.Mode = FiasSettings::LinkMode::Client;
    client.Host = "10.0.0.5";
    client.Port = 5010;
    client.EncoderCode = "02";
    client.CodePage = FiasSettings::LinkCodePage::Utf8;

    // lockgate connects: pmsclient listens on the port, on loopback unless told.
    FiasCommand listening = ParseFiasCommand({"read"});
    ApplyFiasDefaults(listening, client, "Option.ini");
    EXPECT_TRUE(listening.Listen);
    EXPECT_EQ(listening.Host, "127.0.0.1");
    EXPECT_EQ(listening.Port, 5010);
    EXPECT_EQ(listening.EncoderCode, "02");
    EXPECT_EQ(listening.CodePage, FiasSettings::LinkCodePage::Utf8);

    // lockgate listens: pmsclient connects to it.
    FiasSettings server = client;
    server.Mode = FiasSettings::LinkMode::Server;
    // An empty host in the settings must not reach the connection; loopback takes its place.
    server.Host = "";
    FiasCommand connecting = ParseFiasCommand({"read"});
    ApplyFiasDefaults(connecting, server, "Option.ini");
    EXPECT_FALSE(connecting.Listen);
    EXPECT_EQ(connecting.Host, "127.0.0.1");
    EXPECT_EQ(connecting.Port, 5010);

    // The command line wins.
    FiasCommand given = ParseFiasCommand({"--listen", "0", "--kc", "9", "--code-page", "GBK", "read"});
    // These settings would make pmsclient connect to port 5010. The given --listen keeps its role,
    // and its port 0 counts as given, so it is not replaced.
    ApplyFiasDefaults(given, server, "Option.ini");
    EXPECT_TRUE(given.Listen);
    EXPECT_EQ(given.Port, 0);
    EXPECT_EQ(given.EncoderCode, "9");
    EXPECT_EQ(given.CodePage, FiasSettings::LinkCodePage::Gbk);

    // With the link off nothing is known: both must be given, and the
    // settings' problems are named.
    FiasSettings off;
    off.Problems.push_back("[Fias] EncoderCode 未设置");
    FiasCommand noPort = ParseFiasCommand({"--kc", "1", "read"});
    // The message itself is checked, which EXPECT_THROW cannot do. ADD_FAILURE catches the case
    // where nothing is thrown. The encoder code is given, so the port is what is missing.
    try {
        ApplyFiasDefaults(noPort, off, "/x/Option.ini");
        ADD_FAILURE() << "no port, yet accepted";
    } catch (const PmsUsageError& e) {
        EXPECT_NE(std::string(e.what()).find("off in /x/Option.ini; [Fias] EncoderCode 未设置"), std::string::npos)
            << e.what();
    }
    // The reverse case: the port is known, but the encoder code is not.
    FiasCommand noCode = ParseFiasCommand({"--listen", "5010", "read"});
    EXPECT_THROW(ApplyFiasDefaults(noCode, off, "Option.ini"), PmsUsageError);
    FiasCommand complete = ParseFiasCommand({"--listen", "5010", "--kc", "1", "read"});
    ApplyFiasDefaults(complete, off, "Option.ini");
    // The code page is not required: with the link off and no option given, it comes out as GBK.
    EXPECT_EQ(complete.CodePage, FiasSettings::LinkCodePage::Gbk);
}
