// The Windows stand-in encoder library in the Windows rvkhost under Wine:
// its card, its journal and the behaviours its control file arms. One Wine
// prefix for the whole suite (a fresh one takes seconds to start); each test
// has its own copy of the DLL, and so its own state folder.

#include "rvkhost/HostProcess.h"
#include "rvkhost/WinePrefix.h"
#include "support/TempDir.h"
#include "support/WindowsStandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace rvkhost;

namespace {

// "八楼0801" and "东1誠" (0x5C, the backslash, as a trail byte) in GBK.
const std::string EighthFloor = "\xB0\xCB\xC2\xA5" "0801";
const std::string TrailBackslash = "\xB6\xAB" "1\xD5\x5C";
const std::string BlankCardGbk = "\xBF\xD5\xB0\xD7\xBF\xA8";  // 空白卡
const std::string SuccessGbk = "\xB2\xD9\xD7\xF7\xB3\xC9\xB9\xA6";  // 操作成功

// Only builds a request; sending it is the work of HostProcess::Call.
Request Call(FunctionId function, std::vector<std::string> texts = {}, std::vector<std::int32_t> integers = {})
{
    return {function, std::move(texts), std::move(integers)};
}

// Returns the variant rather than the Result, so that expected values compare directly with what
// the host answered.
Answer Returned(FunctionId function, std::uint8_t value, std::vector<std::string> texts = {},
                std::vector<std::int32_t> integers = {})
{
    return Result{function, value, std::move(texts), std::move(integers)};
}

// The third text must not show up in the journal, which writes <hidden> in its place.
const Request Connect = Call(FunctionId::SetConfiguration, {"srv", "user", "secret"});
const Request ErrorStatus = Call(FunctionId::GetErrorStatus);
const Request Version = Call(FunctionId::GetDllVersion);
const Answer Connected = Returned(FunctionId::SetConfiguration, 1);
const Answer VersionAnswer = Returned(FunctionId::GetDllVersion, 1, {"rvk7400 windows stand-in 1.0.0"});

class WindowsStandInTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
#ifdef WINDOWS_STAND_IN_PATH
        // Without Wine the pointer stays null, and SetUp takes that as its sign to skip.
        if (HasWine64()) {
            wine_ = std::make_unique<WinePrefix>();
            wine_->KeepServer();
        }
#endif
    }
    // Ends the prefix with the suite instead of leaving it to the destruction of statics at exit.
    static void TearDownTestSuite() { wine_.reset(); }

    void SetUp() override
    {
#ifndef WINDOWS_STAND_IN_PATH
        // A skip in SetUp also keeps the test's body from running, so the tests need no checks of
        // their own for Wine or the cross compilers.
        GTEST_SKIP() << "no mingw-w64 cross compilers: the Windows host and stand-in library are not built";
#else
        if (!wine_)
            GTEST_SKIP() << "no " << Wine64 << " (Debian's wine64)";
        NewStandIn(folder_);
#endif
    }

    // A copy of the stand-in DLL in a folder of its own, its state folder.
    void NewStandIn(const std::filesystem::path& folder) const
    {
#ifdef WINDOWS_STAND_IN_PATH
        std::filesystem::create_directory(folder);
        // copy_file throws when the target exists, so a folder can be given to NewStandIn once;
        // the fixture's own folder has already had its copy in SetUp.
        std::filesystem::copy_file(WINDOWS_STAND_IN_PATH, folder / Library);
#endif
    }

    // Starts the Windows host on the stand-in in the folder; its hello,
    // nullopt when it said something else or nothing.
    std::optional<Hello> Start(const std::filesystem::path& folder, const std::vector<std::string>& environment = {})
    {
#ifdef WINDOWS_HOST_PATH
        // make_unique would otherwise start the new host before the assignment destroys the old
        // one, and both would be using host.err and perhaps the same state folder.
        host_ = nullptr;  // the host before is gone first
        host_ = std::make_unique<HostProcess>(
            std::vector<std::string>{Wine64, WINDOWS_HOST_PATH, (folder / Library).string()}, dir_ / "host.err",
            wine_->Environment(environment));
        // Taking the hello here leaves the pipe ready for calls: the next frame read is the answer
        // to the first call.
        const std::optional<Answer> hello = host_->Next();
        if (hello && std::holds_alternative<Hello>(*hello))
            return std::get<Hello>(*hello);
#endif
        return std::nullopt;
    }
    std::optional<Hello> Start(const std::vector<std::string>& environment = {}) { return Start(folder_, environment); }

    // Added to failed assertions about the start, where the host's own error output is the best
    // clue.
    std::string HostErrors() const { return ReadBytes(dir_ / "host.err"); }

    static constexpr const char* Library = "rvk7400-standin-x86_64.dll";
    static std::unique_ptr<WinePrefix> wine_;
    // The order of these members matters. folder_ is built from dir_ and standIn_ from folder_,
    // and in the reverse order of destruction host_ goes first, before the directory it works in.
    const TempDir dir_;
    const std::filesystem::path folder_ = dir_ / "stand-in";
    WindowsStandIn standIn_{folder_};
    std::unique_ptr<HostProcess> host_;
};

std::unique_ptr<WinePrefix> WindowsStandInTest::wine_;

// --- a card's round trip ----------------------------------------------------

// Each room on a stand-in of its own: the first card, serial 1, each time.
TEST_F(WindowsStandInTest, EncodesReadsAndCancelsACardAndJournalsEveryCall)
{
    // The same room in two encodings: calls carry the GBK bytes, while the journal is written in
    // UTF-8.
    const struct {
        const char* Name;
        std::string Gbk;
        std::string JournalForm;  // UTF-8, as the journal quotes it
    } rooms[] = {
        {"eighth-floor", EighthFloor, "八楼0801"},
        {"trail-backslash", TrailBackslash, "东1誠"},
    };
    for (const auto& room : rooms) {
        SCOPED_TRACE(room.Name);
        const std::filesystem::path folder = dir_ / room.Name;
        NewStandIn(folder);
        const std::optional<Hello> hello = Start(folder);
        ASSERT_TRUE(hello) << HostErrors();
        EXPECT_EQ(hello->FoundFunctions, AllFunctions);
        EXPECT_EQ(hello->Failure, "");

        // Has the characters the journal must escape: the quote and the backslash get a backslash
        // before them, CR and LF become \x0D and \x0A.
        const std::string extra = "a\"b\\c\r\n";
        // The steps depend on each other. The card encoded in the second step is the one read and
        // cancelled later, and the second ReadCard fails with status 4 because the cancel has left
        // the card blank. GetErrorStatus itself returns 1 even when the status it reports is a
        // failure.
        const struct {
            Request Sent;
            Answer Expected;
        } steps[] = {
            {Connect, Connected},
            {Call(FunctionId::EncodeCard, {room.Gbk, "2026-12-01 14:00", "2026-12-03 12:00", extra, ""}),
             Returned(FunctionId::EncodeCard, 1)},
            {Call(FunctionId::GetCardSnrAfterEncode), Returned(FunctionId::GetCardSnrAfterEncode, 1, {"0000000001"})},
            {Call(FunctionId::ReadCard),
             Returned(FunctionId::ReadCard, 1, {room.Gbk, "2026-12-01 14:00", "2026-12-03 12:00"}, {0})},
            {ErrorStatus, Returned(FunctionId::GetErrorStatus, 1, {SuccessGbk}, {0})},
            {Call(FunctionId::CancelCard, {}, {0}), Returned(FunctionId::CancelCard, 1)},
            {Call(FunctionId::ReadCard), Returned(FunctionId::ReadCard, 0, {"", "", ""}, {0})},
            {ErrorStatus, Returned(FunctionId::GetErrorStatus, 1, {BlankCardGbk}, {4})},
            {Version, VersionAnswer},
        };
        // Goes on after a mismatch, so one run shows all the steps that differ, labelled with the
        // function's name.
        for (const auto& step : steps)
            EXPECT_EQ(host_->Call(step.Sent), std::optional<Answer>(step.Expected))
                << FindShape(step.Sent.Function)->Name;

        const std::string quotedRoom = "\"" + room.JournalForm + "\"";
        // Compares the whole journal: one line for each of the nine steps, failed calls included.
        // Output parameters appear as the words buffer or pointer, since they hold nothing of
        // interest before the call.
        EXPECT_EQ(WindowsStandIn(folder).JournalLines(),
                  (std::vector<std::string>{
                      "SetConfiguration(\"srv\", \"user\", <hidden>)",
                      "EncodeCard(" + quotedRoom +
                          ", \"2026-12-01 14:00\", \"2026-12-03 12:00\", \"a\\\"b\\\\c\\x0D\\x0A\", \"\")",
                      "GetCardSnrAfterEncode(buffer)",
                      "ReadCard(buffer, buffer, buffer, pointer)",
                      "GetErrorStatus(pointer, buffer)",
                      "CancelCard(0)",
                      "ReadCard(buffer, buffer, buffer, pointer)",
                      "GetErrorStatus(pointer, buffer)",
                      "GetDllVersion(buffer)",
                  }));
    }
}

// The serial goes on counting across host starts: it is kept in the state
// folder, not in the process.
TEST_F(WindowsStandInTest, TheNextCardTakesTheNextSerialInANewHost)
{
    const Request encode = Call(FunctionId::EncodeCard, {EighthFloor, "2026-12-01 14:00", "2026-12-03 12:00", "", ""});
    const Request serial = Call(FunctionId::GetCardSnrAfterEncode);
    // Start replaces the host in each round but keeps the folder, so only what is on disk carries
    // over. The connection is made anew because encoding is refused without one.
    for (const char* expected : {"0000000001", "0000000002"}) {
        ASSERT_TRUE(Start()) << HostErrors();
        ASSERT_EQ(host_->Call(Connect), std::optional<Answer>(Connected));
        ASSERT_EQ(host_->Call(encode), std::optional<Answer>(Returned(FunctionId::EncodeCard, 1)));
        EXPECT_EQ(host_->Call(serial), std::optional<Answer>(Returned(FunctionId::GetCardSnrAfterEncode, 1, {expected})));
    }
}

// The library's own refusals, in one host: each step's status as
// GetErrorStatus reports it right after.
TEST_F(WindowsStandInTest, RefusesWhatTheLinuxStandInRefuses)
{
    ASSERT_TRUE(Start()) << HostErrors();
    const Request encode = Call(FunctionId::EncodeCard, {EighthFloor, "2026-12-01 14:00", "2026-12-03 12:00", "", ""});
    // The order is part of the test. A SetConfiguration refused for its empty user leaves the
    // library unconnected, so the next step still gets 1. ReadCard needs no connection and gets as
    // far as the blank card, status 4. CancelCard on that same blank card gives 1, so the
    // connection is checked before the card.
    const struct {
        const char* What;
        Request Sent;
        std::int32_t Code;
        std::string MessageGbk;
    } steps[] = {
        {"not connected", encode, 1, "\xCE\xB4\xC1\xAC\xBD\xD3\xC3\xC5\xCB\xF8\xCA\xFD\xBE\xDD\xBF\xE2"},
        {"empty user", Call(FunctionId::SetConfiguration, {"srv", "", "secret"}), 2,
         "\xD3\xC3\xBB\xA7\xC3\xFB\xBB\xF2\xBF\xDA\xC1\xEE\xB4\xED\xCE\xF3"},
        {"still not connected", Call(FunctionId::RenewGuestInfo, {EighthFloor}), 1,
         "\xCE\xB4\xC1\xAC\xBD\xD3\xC3\xC5\xCB\xF8\xCA\xFD\xBE\xDD\xBF\xE2"},
        {"blank card", Call(FunctionId::ReadCard), 4, BlankCardGbk},
        {"cancel while not connected", Call(FunctionId::CancelCard, {}, {1}), 1,
         "\xCE\xB4\xC1\xAC\xBD\xD3\xC3\xC5\xCB\xF8\xCA\xFD\xBE\xDD\xBF\xE2"},
    };
    for (const auto& step : steps) {
        const std::optional<Answer> answer = host_->Call(step.Sent);
        ASSERT_TRUE(answer && std::holds_alternative<Result>(*answer)) << step.What;
        EXPECT_EQ(std::get<Result>(*answer).Value, 0) << step.What;
        // Has to follow the refused call directly, because the status belongs to the last call
        // made.
        EXPECT_EQ(host_->Call(ErrorStatus),
                  std::optional<Answer>(Returned(FunctionId::GetErrorStatus, 1, {step.MessageGbk}, {step.Code})))
            << step.What;
    }

    ASSERT_EQ(host_->Call(Connect), std::optional<Answer>(Connected));
    // Refusals that can be reached only once connected. Status 6 covers both a malformed time and
    // an empty room; the blank card gives 4 even when CancelCard is called with 1, so force does
    // not help there. Only the codes are compared here, not the messages.
    const struct {
        const char* What;
        Request Sent;
        std::int32_t Code;
    } connectedSteps[] = {
        {"time without minutes", Call(FunctionId::EncodeCard, {EighthFloor, "2026-12-01", "2026-12-03 12:00", "", ""}),
         6},
        {"empty room", Call(FunctionId::EncodeCard, {"", "2026-12-01 14:00", "2026-12-03 12:00", "", ""}), 6},
        {"cancel a blank card", Call(FunctionId::CancelCard, {}, {1}), 4},
    };
    for (const auto& step : connectedSteps) {
        const std::optional<Answer> answer = host_->Call(step.Sent);
        ASSERT_TRUE(answer && std::holds_alternative<Result>(*answer)) << step.What;
        EXPECT_EQ(std::get<Result>(*answer).Value, 0) << step.What;
        const std::optional<Answer> status = host_->Call(ErrorStatus);
        ASSERT_TRUE(status && std::holds_alternative<Result>(*status)) << step.What;
        EXPECT_EQ(std::get<Result>(*status).Integers, std::vector<std::int32_t>{step.Code}) << step.What;
    }
}

// A renewed room's card on the encoder reads as superseded, and is cancelled
// only by force.
TEST_F(WindowsStandInTest, RenewingTheRoomSupersedesItsCard)
{
    ASSERT_TRUE(Start()) << HostErrors();
    // Renewing the room does not touch the card: ReadCard still returns its room and times, but
    // its integer changes from 0 to 2. CancelCard's argument is the force flag, so 0 is refused
    // with status 5 and 1 then succeeds on the same card.
    const struct {
        Request Sent;
        Answer Expected;
    } steps[] = {
        {Connect, Connected},
        {Call(FunctionId::EncodeCard, {EighthFloor, "2026-12-01 14:00", "2026-12-03 12:00", "", ""}),
         Returned(FunctionId::EncodeCard, 1)},
        {Call(FunctionId::RenewGuestInfo, {EighthFloor}), Returned(FunctionId::RenewGuestInfo, 1)},
        {Call(FunctionId::ReadCard),
         Returned(FunctionId::ReadCard, 1, {EighthFloor, "2026-12-01 14:00", "2026-12-03 12:00"}, {2})},
        {Call(FunctionId::CancelCard, {}, {0}), Returned(FunctionId::CancelCard, 0)},
        {ErrorStatus, Returned(FunctionId::GetErrorStatus, 1, {"\xBF\xA8\xD2\xD1\xCA\xA7\xD0\xA7"}, {5})},  // 卡已失效
        {Call(FunctionId::CancelCard, {}, {1}), Returned(FunctionId::CancelCard, 1)},
    };
    for (const auto& step : steps)
        EXPECT_EQ(host_->Call(step.Sent), std::optional<Answer>(step.Expected))
            << FindShape(step.Sent.Function)->Name;
}

// --- armed behaviours -------------------------------------------------------

TEST_F(WindowsStandInTest, AnArmedFailureFailsTheNextCallOnly)
{
    standIn_.Fail("GetDllVersion", 42, "读卡器故障");
    // Armed for a function this test does not call, to show that using up the failure removes that
    // line alone.
    standIn_.Delay("ReadCard", 1);
    ASSERT_TRUE(Start()) << HostErrors();

    // A failed call still fills its place for the text, with an empty string.
    EXPECT_EQ(host_->Call(Version), std::optional<Answer>(Returned(FunctionId::GetDllVersion, 0, {""})));
    // The message was armed in UTF-8 and comes back in GBK, the encoding of the library's other
    // texts.
    EXPECT_EQ(host_->Call(ErrorStatus),
              std::optional<Answer>(Returned(FunctionId::GetErrorStatus, 1, {"\xB6\xC1\xBF\xA8\xC6\xF7\xB9\xCA\xD5\xCF"},
                                             {42})));  // 读卡器故障
    EXPECT_EQ(standIn_.ArmedLines(), std::vector<std::string>{"ReadCard delay 1"});
    EXPECT_EQ(host_->Call(Version), std::optional<Answer>(VersionAnswer));
}

TEST_F(WindowsStandInTest, AnArmedCrashEndsTheHostWithACrashFrameAfterItsJournalLine)
{
    standIn_.Crash("GetDllVersion");
    ASSERT_TRUE(Start()) << HostErrors();

    // 0xC0000005 is the Windows status for an access violation. The native host sends a signal's
    // number and name in these two fields.
    EXPECT_EQ(host_->Call(Version), std::optional<Answer>(Crash{FunctionId::GetDllVersion, 0xC0000005,
                                                                "unhandled exception"}));
    EXPECT_EQ(host_->Wait(), 3);
    // The line is there although the call never returned, so the journal is written before the
    // armed behaviour takes effect.
    EXPECT_EQ(standIn_.JournalLines(), std::vector<std::string>{"GetDllVersion(buffer)"});
    EXPECT_EQ(standIn_.ArmedLines(), std::vector<std::string>{"GetDllVersion crash"});  // kept
}

TEST_F(WindowsStandInTest, AnArmedDelayHoldsTheAnswerBackButItComes)
{
    standIn_.Delay("GetDllVersion", 300);
    ASSERT_TRUE(Start()) << HostErrors();

    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(host_->Call(Version), std::optional<Answer>(VersionAnswer));
    // Only a lower bound is checked, since an upper one would depend on how busy the machine is.
    // The steady clock keeps changes of the system time out of the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(300));
    EXPECT_EQ(standIn_.ArmedLines(), std::vector<std::string>{"GetDllVersion delay 300"});  // kept
}

TEST_F(WindowsStandInTest, AnArmedHangGivesNoAnswerButItsJournalLine)
{
    standIn_.Hang("GetDllVersion");
    ASSERT_TRUE(Start()) << HostErrors();

    // Send instead of Call, which would wait for the answer that never comes.
    ASSERT_TRUE(host_->Send(EncodeRequest(Version)));
    EXPECT_FALSE(host_->SaysSomethingWithin(std::chrono::seconds(1)));
    // Shows that the call did reach the library; the silence alone could also mean a host that
    // never got the request.
    EXPECT_EQ(standIn_.JournalLines(), std::vector<std::string>{"GetDllVersion(buffer)"});
    // The host is killed when host_ goes.
}

// --- the code page ----------------------------------------------------------

// A Chinese locale makes Wine's ANSI code page 936. The locale is built into
// the test's folder (LOCPATH) when the machine has the definitions but not
// the compiled locale.
TEST_F(WindowsStandInTest, UnderAChineseLocaleTheHostReportsCodePage936)
{
    const std::filesystem::path locales = dir_ / "locales";
    std::filesystem::create_directory(locales);
    // HostProcess serves here as a plain way to run a program and keep its messages, which the
    // skip below quotes.
    HostProcess localedef({"/usr/bin/localedef", "-i", "zh_CN", "-f", "UTF-8", (locales / "zh_CN.UTF-8").string()},
                          dir_ / "localedef.out");
    const int built = localedef.Wait();
    if (built != 0 && built != 1)  // 1: built, with warnings
        GTEST_SKIP() << "cannot build the zh_CN.UTF-8 locale: " << ReadBytes(dir_ / "localedef.out");

    // The locale must be complete before this, as the host reports its code page in the hello,
    // right after starting.
    const std::optional<Hello> hello = Start({"LC_ALL=zh_CN.UTF-8", "LOCPATH=" + locales.string()});
    ASSERT_TRUE(hello) << HostErrors();
    EXPECT_EQ(hello->CodePage, 936u);
    // In code page 936 the bytes D5 5C are one character. The room has to come back whole, with
    // its second byte not taken for a backslash.
    const Request encode = Call(FunctionId::EncodeCard, {TrailBackslash, "2026-12-01 14:00", "2026-12-03 12:00", "", ""});
    EXPECT_EQ(host_->Call(Connect), std::optional<Answer>(Connected));
    EXPECT_EQ(host_->Call(encode), std::optional<Answer>(Returned(FunctionId::EncodeCard, 1)));
    EXPECT_EQ(host_->Call(Call(FunctionId::ReadCard)),
              std::optional<Answer>(
                  Returned(FunctionId::ReadCard, 1, {TrailBackslash, "2026-12-01 14:00", "2026-12-03 12:00"}, {0})));
}

} // namespace
