// The real rvkhost over pipes, with the stand-in library and with a
// test-only library that records what it was handed (FakeHostLibrary.cpp).

#include "rvkhost/HostProcess.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace rvkhost;
using ::testing::AllOf;
using ::testing::HasSubstr;

namespace {

// GBK text whose trail bytes are '\' and '|', with CR LF and the DOS end
// of file in it: all must reach the library and come back unchanged.
const std::string Probe = "\xB6\xAB" "101 \xD5\x5C\xB1\x7C\r\n\x1A" "end";

// Runs the host as a child process in a temporary directory of the test's own. A test calls Start,
// takes the hello with Next, then exchanges frames with Call or Send; what the fake library
// received is read back from the journal afterwards.
class RvkHostTest : public ::testing::Test {
protected:
    // The journal's path reaches the library through the host's environment, and the host's error
    // output goes to host.err in the same directory. The reference returned is good until host is
    // replaced or the fixture goes.
    HostProcess& Start(const std::filesystem::path& library)
    {
        host = std::make_unique<HostProcess>(std::vector<std::string>{RVKHOST_PATH, library.string()},
                                             dir / "host.err",
                                             std::vector<std::string>{"RVKHOST_TEST_JOURNAL=" + Journal().string()});
        return *host;
    }

    std::filesystem::path Journal() const { return dir / "journal"; }

    // The calls the fake library saw, in order.
    std::vector<Request> JournalCalls() const
    {
        // The journal holds request frames in the wire format, so the protocol's own decoder reads
        // it.
        FrameDecoder decoder;
        decoder.Feed(ReadBytes(Journal()));
        std::vector<Request> calls;
        // Stops at the first nullopt, so a frame cut short at the journal's end would be left out.
        // A whole frame that is no valid request makes value() throw, which fails the test.
        while (const std::optional<std::string> payload = decoder.Next())
            calls.push_back(DecodeRequest(*payload).value());
        return calls;
    }

    // Declared before host and so destroyed after it: the process object goes while its files'
    // directory still exists.
    TempDir dir;
    std::unique_ptr<HostProcess> host;
};

TEST_F(RvkHostTest, TheStandInLoadsWithAllNineFunctionsAndAnswers)
{
    std::filesystem::copy_file(RVK7400_PATH, dir / "librvk7400.so");  // its state lives beside it
    HostProcess& rvk = Start(dir / "librvk7400.so");
    // The native host has no Windows code page to report and sends 0.
    EXPECT_EQ(rvk.Next(), Answer(Hello{ProtocolVersion, 0, AllFunctions, ""}));
    EXPECT_EQ(rvk.Call({FunctionId::GetDllVersion, {}, {}}),
              Answer(Result{FunctionId::GetDllVersion, 1, {"rvk7400 simulator 1.0.0"}, {}}));
}

TEST_F(RvkHostTest, EndOfInputEndsTheHostWithStatusZero)
{
    HostProcess& rvk = Start(FAKE_LIBRARY_PATH);
    // The hello has to be taken first, or the Next below would return it instead of the end of
    // output.
    ASSERT_TRUE(rvk.Next());
    rvk.CloseInput();
    EXPECT_EQ(rvk.Next(), std::nullopt);
    EXPECT_EQ(rvk.Wait(), 0);
}

// Its program killed while a call hangs (or while it waits for one, the
// pipe still held by another process): the host ends by itself.
TEST_F(RvkHostTest, AHostWhoseProgramIsGoneEndsWhileItsInputIsStillOpen)
{
    // The host's program (a shell) is gone half a second after starting
    // it; the test keeps the host's input open.
    host = std::make_unique<HostProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec 3<&0; (\"$0\" \"$1\" <&3 & sleep 0.5)", RVKHOST_PATH,
                                 FAKE_LIBRARY_PATH},
        dir / "host.err");
    // A shell without job control gives a command started with & /dev/null as input, which would
    // end the host for the wrong reason. The command above therefore saves the shell's input as
    // descriptor 3 and hands that to the host.
    ASSERT_TRUE(host->Next());
    EXPECT_EQ(host->Next(), std::nullopt);  // its output closed: it ended
}

// A pair of calls to the fake library, where the second returns what the first one stored.
// Comparing both answers covers arguments on the way in and outputs on the way back.
struct RoundTrip {
    const char* name;
    Request input;      // recorded by the library as it came
    Result inputResult;
    Request output;     // gives the recorded input back
    Result outputResult;
};

// googletest finds this by its name and uses it in failure messages, which then show the case's
// name instead of a dump of the struct.
void PrintTo(const RoundTrip& trip, std::ostream* out) { *out << trip.name; }

class RvkHostRoundTripTest : public RvkHostTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RvkHostRoundTripTest, ArgumentsAndResultsPassUnchanged)
{
    const RoundTrip& trip = GetParam();
    HostProcess& rvk = Start(FAKE_LIBRARY_PATH);
    ASSERT_TRUE(rvk.Next());
    EXPECT_EQ(rvk.Call(trip.input), Answer(trip.inputResult));
    EXPECT_EQ(rvk.Call(trip.output), Answer(trip.outputResult));
    // The answers alone could hide a change made on the way in and undone on the way out. The
    // journal shows the arguments as the library itself received them.
    EXPECT_EQ(JournalCalls(), (std::vector<Request>{trip.input, trip.output}));
}

// Longer than the output buffers it is read back through below, and over 255, so its length needs
// a second byte on the wire: 300 is 0x012C, sent as 2C 01 00 00.
const std::string Long300(300, '7');

// The return value travels as one unsigned byte, while integers keep their sign: CancelCard with
// -5 answers 0xFB, which is 256 - 5, yet GetErrorStatus gives back -5. A first text of "no" makes
// SetConfiguration return 0, but the text is still stored, as the following GetDllVersion shows.
// Outputs that are too long are cut to exactly the buffer's size, not to one byte less.
INSTANTIATE_TEST_SUITE_P(
    Functions, RvkHostRoundTripTest,
    ::testing::Values(
        RoundTrip{"SetConfigurationThenGetErrorStatus",
                  {FunctionId::SetConfiguration, {Probe, "user|\\", "p\r\nw"}, {}},
                  {FunctionId::SetConfiguration, 1, {}, {}},
                  {FunctionId::GetErrorStatus, {}, {}},
                  {FunctionId::GetErrorStatus, 1, {Probe}, {0}}},
        RoundTrip{"FailedSetConfiguration",
                  {FunctionId::SetConfiguration, {"no", "", ""}, {}},
                  {FunctionId::SetConfiguration, 0, {}, {}},
                  {FunctionId::GetDllVersion, {}, {}},
                  {FunctionId::GetDllVersion, 1, {"no"}, {}}},
        RoundTrip{"ConnectionTypeThenReadCard",
                  {FunctionId::ConnectionType, {}, {2}},
                  {FunctionId::ConnectionType, 2, {}, {}},
                  {FunctionId::ReadCard, {}, {}},
                  {FunctionId::ReadCard, 1, {"", "", ""}, {2}}},
        RoundTrip{"RenewGuestInfoThenSerial",
                  {FunctionId::RenewGuestInfo, {Probe}, {}},
                  {FunctionId::RenewGuestInfo, 1, {}, {}},
                  {FunctionId::GetCardSnrAfterEncode, {}, {}},
                  {FunctionId::GetCardSnrAfterEncode, 1, {Probe}, {}}},
        RoundTrip{"EncodeCardThenReadCard",
                  {FunctionId::EncodeCard, {Probe, "2026-03-01 14:00", "2026-03-03 12:00", "\x1A", "|\\|"}, {}},
                  {FunctionId::EncodeCard, 1, {}, {}},
                  {FunctionId::ReadCard, {}, {}},
                  {FunctionId::ReadCard, 1, {Probe, "2026-03-01 14:00", "2026-03-03 12:00"}, {0}}},
        RoundTrip{"NegativeCancelCardThenGetErrorStatus",
                  {FunctionId::CancelCard, {}, {-5}},
                  {FunctionId::CancelCard, 0xFB, {}, {}},
                  {FunctionId::GetErrorStatus, {}, {}},
                  {FunctionId::GetErrorStatus, 1, {""}, {-5}}},
        RoundTrip{"OutputsCutAtTheirBuffersEnd",
                  {FunctionId::EncodeCard, {Long300, Long300, Long300, "", ""}, {}},
                  {FunctionId::EncodeCard, 1, {}, {}},
                  {FunctionId::ReadCard, {}, {}},
                  {FunctionId::ReadCard, 1,
                   {Long300.substr(0, RvkRoomSize), Long300.substr(0, RvkTimeSize), Long300.substr(0, RvkTimeSize)},
                   {0}}},
        RoundTrip{"VersionCutAtItsBuffersEnd",
                  {FunctionId::RenewGuestInfo, {Long300}, {}},
                  {FunctionId::RenewGuestInfo, 1, {}, {}},
                  {FunctionId::GetDllVersion, {}, {}},
                  {FunctionId::GetDllVersion, 1, {Long300.substr(0, RvkVersionSize)}, {}}}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST_F(RvkHostTest, ALibraryThatPrintsOnStdoutLeavesTheFramesIntact)
{
    HostProcess& rvk = Start(FAKE_LIBRARY_PATH);  // prints when it loads
    // Text printed at load would come before the hello on the pipe, and its first four bytes would
    // be taken for a frame's length.
    EXPECT_EQ(rvk.Next(), Answer(Hello{ProtocolVersion, 0, AllFunctions, ""}));
    rvk.Call({FunctionId::RenewGuestInfo, {"1.0"}, {}});
    EXPECT_EQ(rvk.Call({FunctionId::GetDllVersion, {}, {}}),  // prints twice
              Answer(Result{FunctionId::GetDllVersion, 1, {"1.0"}, {}}));
    rvk.CloseInput();
    // Waiting for the exit first makes sure that host.err is complete when it is read.
    EXPECT_EQ(rvk.Wait(), 0);
    EXPECT_THAT(ReadBytes(dir / "host.err"),
                AllOf(HasSubstr("fake library loaded\n"), HasSubstr("GetDllVersion printing\n"),
                      HasSubstr("raw bytes\n")));
}

TEST_F(RvkHostTest, ALibraryThatDoesNotLoadIsReportedInTheHello)
{
    HostProcess& rvk = Start(dir / "no-such-library.so");
    const std::optional<Answer> hello = rvk.Next();
    // The host sends a hello even when it has no library to serve. The kind is asserted first
    // because std::get throws on another alternative.
    ASSERT_TRUE(hello && std::holds_alternative<Hello>(*hello));
    EXPECT_EQ(std::get<Hello>(*hello).FoundFunctions, 0u);
    EXPECT_THAT(std::get<Hello>(*hello).Failure,
                AllOf(HasSubstr("cannot load the library"), HasSubstr("no-such-library.so")));
    // After this hello the host ends by itself, without its input being closed, and with status 1
    // to set a failed load apart from bad input.
    EXPECT_EQ(rvk.Next(), std::nullopt);
    EXPECT_EQ(rvk.Wait(), 1);
}

TEST_F(RvkHostTest, AMissingFunctionIsReportedAndOnlyItsCallIsRefused)
{
    HostProcess& rvk = Start(FAKE_LIBRARY_WITHOUT_CANCEL_CARD_PATH);
    // A library that lacks a function is still served: the hello has that function's bit cleared
    // and names it in the failure text.
    EXPECT_EQ(rvk.Next(), Answer(Hello{ProtocolVersion, 0, AllFunctions & ~FunctionBit(FunctionId::CancelCard),
                                       "functions missing from the library: CancelCard"}));
    EXPECT_EQ(rvk.Call({FunctionId::ConnectionType, {}, {1}}), Answer(Result{FunctionId::ConnectionType, 1, {}, {}}));
    // Calling the missing function is answered with Fatal and ends the host with status 2, so this
    // call has to come last.
    EXPECT_EQ(rvk.Call({FunctionId::CancelCard, {}, {1}}), Answer(Fatal{"the library has no CancelCard"}));
    EXPECT_EQ(rvk.Wait(), 2);
}

// A call that makes the fake library crash, chosen by its first text, and the crash frame expected
// for it.
struct CrashCase {
    const char* name;
    Request call;
    Crash crash;
};

void PrintTo(const CrashCase& crash, std::ostream* out) { *out << crash.name; }

class RvkHostCrashTest : public RvkHostTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(RvkHostCrashTest, ACallThatCrashesIsAnsweredWithACrashFrame)
{
    HostProcess& rvk = Start(FAKE_LIBRARY_PATH);
    ASSERT_TRUE(rvk.Next());
    EXPECT_EQ(rvk.Call(GetParam().call), Answer(GetParam().crash));
    // The crash frame is the last thing the host says; status 3 then marks an end by crash.
    EXPECT_EQ(rvk.Next(), std::nullopt);
    EXPECT_EQ(rvk.Wait(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RvkHostCrashTest,
    ::testing::Values(CrashCase{"Segfault",
                                {FunctionId::RenewGuestInfo, {"crash"}, {}},
                                {FunctionId::RenewGuestInfo, SIGSEGV, "SIGSEGV"}},
                      CrashCase{"Abort",
                                {FunctionId::EncodeCard, {"abort", "", "", "", ""}, {}},
                                {FunctionId::EncodeCard, SIGABRT, "SIGABRT"}}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// Raw input for the host, with a part of the Fatal message it must cause. The bytes are a
// std::string because many of them are zero, which would end a C string.
struct BadInput {
    const char* name;
    std::string bytes;
    const char* message;
};

void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

class RvkHostBadInputTest : public RvkHostTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(RvkHostBadInputTest, IsAnsweredWithFatalAndEndsTheHost)
{
    HostProcess& rvk = Start(FAKE_LIBRARY_PATH);
    ASSERT_TRUE(rvk.Next());
    rvk.Send(GetParam().bytes);
    // The two cut inputs can be told from slow ones only at the end of input, so without this the
    // host would go on waiting for the rest and Next would wait for the host.
    rvk.CloseInput();
    const std::optional<Answer> answer = rvk.Next();
    ASSERT_TRUE(answer && std::holds_alternative<Fatal>(*answer));
    EXPECT_THAT(std::get<Fatal>(*answer).Message, HasSubstr(GetParam().message));
    EXPECT_EQ(rvk.Wait(), 2);
    EXPECT_FALSE(std::filesystem::exists(Journal()));  // the library was never called
}

// The first five have a correct header and a payload that is no request. CancelCard (7) needs four
// integer bytes: MissingArgument gives two, TrailingBytes gives five. TextLongerThanTheFrame
// announces nine bytes of text and holds three. The last three fail at the framing itself: 65537
// bytes announced, two of four header bytes, and one of five payload bytes. The explicit lengths
// keep the zeros inside the literals.
INSTANTIATE_TEST_SUITE_P(
    Frames, RvkHostBadInputTest,
    ::testing::Values(BadInput{"UnknownFunction", Frame("\x0A"), "not one of the nine calls"},
                      BadInput{"NoFunction", Frame(""), "not one of the nine calls"},
                      BadInput{"MissingArgument", Frame(std::string("\x07\x01\x00", 3)), "not one of the nine calls"},
                      BadInput{"TrailingBytes", Frame(std::string("\x07\x01\x00\x00\x00\x00", 6)),
                               "not one of the nine calls"},
                      BadInput{"TextLongerThanTheFrame", Frame(std::string("\x03\x09\x00\x00\x00" "abc", 8)),
                               "not one of the nine calls"},
                      BadInput{"OverTheSizeLimit", std::string("\x01\x00\x01\x00", 4), "over the limit"},
                      BadInput{"CutHeader", std::string("\x05\x00", 2), "ended inside a frame"},
                      BadInput{"CutPayload", std::string("\x05\x00\x00\x00\x07", 5), "ended inside a frame"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

} // namespace
