/*
 * Drives a DayTally from a clock the tests set by hand and checks the DaySummary it returns: the
 * day's counts, a chart of 24 hours and the last card and failure. Requests reach the tally
 * directly through Add, from database rows through ReadIssuesSince and AddStored, or through a
 * MeteredHandler wrapped around a small handler that plays a fixed part. Since a summary depends
 * on the time at which it is asked for, the tests move the clock between adding and reading. The
 * last test follows a summary on into the HTML of the status page.
 */
#include "console/ConsolePages.h"
#include "console/ConsoleBackend.h"
#include "console/DayTally.h"
#include "console/MeteredHandler.h"
#include "doorlock/RecentIssues.h"
#include "support/ClientDb.h"
#include "support/TempDir.h"
#include "support/TestClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using testing::HasSubstr;
using Op = DayTally::Operation;

namespace {

// The tests share one month, so a time is told by its day and hour: At(17, 15) is 15:00 on the
// 17th.
DateTime At(int day, int hour, int minute = 0)
{
    return DateTime::FromParts(2026, 12, day, hour, minute);
}

// Builds the request a tally would be given once an answer is known. Issue and Copy both get the
// type "IssueCard", so only the operation tells a copy from a new card.
DayTally::Request Answered(Op op, bool ok, std::string room = {}, std::string message = {})
{
    const char* type = op == Op::Issue || op == Op::Copy ? "IssueCard"
                       : op == Op::Read                 ? "ReadCard"
                       : op == Op::Erase                ? "EraseCard"
                                                        : "other";
    return {op, ok, type, std::move(room), std::move(message)};
}

// The five counts in a fixed order, which the braced lists in the tests rely on: Counts{2, 1, 0,
// 0, 0} means two issued and one copy.
struct Counts {
    std::uint64_t Issued, Copies, Reads, Erases, Failures;
    // Lets one EXPECT_EQ compare all five numbers, so a request counted in the wrong place fails
    // as well as one not counted.
    bool operator==(const Counts&) const = default;
};

// Leaves out the hours and the last card and failure, which the tests check separately.
Counts CountsOf(const DaySummary& summary)
{
    return {summary.Issued, summary.Copies, summary.Reads, summary.Erases, summary.Failures};
}

// GoogleTest finds this operator by argument-dependent lookup and prints the counts by name when a
// comparison fails, where it would otherwise show raw bytes.
std::ostream& operator<<(std::ostream& out, const Counts& c)
{
    return out << "issued " << c.Issued << ", copies " << c.Copies << ", reads " << c.Reads << ", erases "
               << c.Erases << ", failures " << c.Failures;
}

// A success raises at most the count of its own operation, and a failure of whatever operation
// raises Failures alone.
TEST(DayTallyTest, CountsEachOperationAndOutcome)
{
    const struct {
        const char* name;
        std::vector<DayTally::Request> requests;
        Counts expected;
    } cases[] = {
        {"nothing", {}, {0, 0, 0, 0, 0}},
        {"a new card", {Answered(Op::Issue, true)}, {1, 0, 0, 0, 0}},
        {"a copy is no new card", {Answered(Op::Copy, true)}, {0, 1, 0, 0, 0}},
        {"read and erase", {Answered(Op::Read, true), Answered(Op::Erase, true)}, {0, 0, 1, 1, 0}},
        {"a failed issue counts only as a failure", {Answered(Op::Issue, false)}, {0, 0, 0, 0, 1}},
        {"failures of every kind", {Answered(Op::Copy, false), Answered(Op::Read, false), Answered(Op::Erase, false),
                                    Answered(Op::Other, false)},
         {0, 0, 0, 0, 4}},
        {"another kind's success is no card", {Answered(Op::Other, true)}, {0, 0, 0, 0, 0}},
    };
    // Each row gets its own clock and tally, as counts left from the row before would add up.
    for (const auto& c : cases) {
        TestClock clock(At(18, 10, 30));
        DayTally tally(clock);
        for (const DayTally::Request& request : c.requests)
            tally.Add(request);
        const DaySummary summary = tally.Summary();
        EXPECT_EQ(CountsOf(summary), c.expected) << c.name;
        // The last hour is the one that holds the present time. It counts requests of every kind,
        // so a successful Other gives five zeros above but still one request here.
        EXPECT_EQ(summary.Hours.back().Requests, c.requests.size()) << c.name;
        EXPECT_EQ(summary.Hours.back().Failures, c.expected.Failures) << c.name;
    }
}

// The last card and the last failure are kept apart: neither replaces the other, and a successful
// read changes neither.
TEST(DayTallyTest, KeepsTheLastCardAndTheLastFailure)
{
    TestClock clock(At(18, 9, 0));
    DayTally tally(clock);
    // Both are empty until something happens, so a reader must test them before use.
    EXPECT_FALSE(tally.Summary().LastCard);
    EXPECT_FALSE(tally.Summary().LastFailure);

    tally.Add(Answered(Op::Issue, true, "0101"));
    clock.AdvanceMinutes(5);
    tally.Add(Answered(Op::Issue, false, "0102", "发卡失败"));
    clock.AdvanceMinutes(5);
    tally.Add(Answered(Op::Copy, true, "0103"));
    clock.AdvanceMinutes(5);
    tally.Add(Answered(Op::Read, true));  // neither a card issued nor a failure

    const DaySummary summary = tally.Summary();
    // ASSERT stops the test here, since the lines below dereference the optional.
    ASSERT_TRUE(summary.LastCard);
    EXPECT_EQ(summary.LastCard->Room, "0103");
    EXPECT_TRUE(summary.LastCard->Copy);
    // The copy came after two steps of five minutes, so 09:10 is the time it was added and not the
    // 09:15 at which the summary is taken.
    EXPECT_EQ(summary.LastCard->At, At(18, 9, 10));
    ASSERT_TRUE(summary.LastFailure);
    EXPECT_EQ(summary.LastFailure->At, At(18, 9, 5));
    EXPECT_EQ(summary.LastFailure->Type, "IssueCard");
    EXPECT_EQ(summary.LastFailure->Room, "0102");
    EXPECT_EQ(summary.LastFailure->Message, "发卡失败");
}

// The hours are whole clock hours, not stretches of sixty minutes back from now: 13:10 and 13:50
// share a bar, while 14:05 opens the next.
TEST(DayTallyTest, HoursRollWithTheClock)
{
    TestClock clock(At(18, 13, 10));
    DayTally tally(clock);
    tally.Add(Answered(Op::Read, true));
    clock.Set(At(18, 13, 50));
    tally.Add(Answered(Op::Read, false));
    clock.Set(At(18, 14, 5));
    tally.Add(Answered(Op::Read, true));

    const DaySummary summary = tally.Summary();
    EXPECT_EQ(summary.Hours.back().Start, At(18, 14));
    // The 24 bars end with the present hour, so the first starts 23 hours before it: 14:00 on the
    // 18th less 23 hours is 15:00 on the 17th.
    EXPECT_EQ(summary.Hours.front().Start, At(17, 15));
    EXPECT_EQ(summary.Hours[22].Start, At(18, 13));
    EXPECT_EQ(summary.Hours[22].Requests, 2u);
    EXPECT_EQ(summary.Hours[22].Failures, 1u);
    EXPECT_EQ(summary.Hours[23].Requests, 1u);
    EXPECT_EQ(summary.Hours[23].Failures, 0u);
    for (std::size_t i = 0; i < 22; ++i)
        EXPECT_EQ(summary.Hours[i].Requests, 0u) << i;

    // Three hours without a request: the bars move left, the hours between are empty.
    clock.Set(At(18, 17, 1));
    // The present hour is now 17:00 at index 23, so 13:00 lies four places back at 19 and 14:00
    // three places back at 20. Nothing was added in between; taking the summary is enough to move
    // the bars.
    const DaySummary later = tally.Summary();
    EXPECT_EQ(later.Hours[19].Requests, 2u);
    EXPECT_EQ(later.Hours[20].Requests, 1u);
    EXPECT_EQ(later.Hours[21].Requests + later.Hours[22].Requests + later.Hours[23].Requests, 0u);
}

// The counts belong to the calendar day, while the hours and the last card run on across midnight.
TEST(DayTallyTest, TheDayStartsAtMidnight)
{
    TestClock clock(At(18, 23, 30));
    DayTally tally(clock);
    tally.Add(Answered(Op::Issue, true, "0101"));
    tally.Add(Answered(Op::Erase, false));

    // No request arrives after midnight before this summary, so the change of day has to show from
    // the clock alone.
    clock.Set(At(19, 0, 10));
    DaySummary summary = tally.Summary();
    // The parentheses around Counts are needed because the preprocessor would take the commas
    // within the braces as separating macro arguments.
    EXPECT_EQ(CountsOf(summary), (Counts{0, 0, 0, 0, 0})) << "a new day, before its first request";
    EXPECT_EQ(summary.Hours[22].Start, At(18, 23));
    EXPECT_EQ(summary.Hours[22].Requests, 2u) << "yesterday's last hour is still on the chart";
    ASSERT_TRUE(summary.LastCard);
    EXPECT_EQ(summary.LastCard->Room, "0101") << "the last card stays, with its date";

    // The new day's first request must start from zero: adding to yesterday's numbers would give
    // two issued cards and one failure.
    tally.Add(Answered(Op::Issue, true, "0202"));
    summary = tally.Summary();
    EXPECT_EQ(CountsOf(summary), (Counts{1, 0, 0, 0, 0}));
    EXPECT_EQ(summary.Hours[23].Requests, 1u);
}

// Covers a gap longer than the chart, where an hour of the day comes round again with old numbers
// possibly still in its place.
TEST(DayTallyTest, APauseOfMoreThanADayLeavesNothingOld)
{
    TestClock clock(At(16, 10, 0));
    DayTally tally(clock);
    tally.Add(Answered(Op::Issue, true));
    tally.Add(Answered(Op::Read, false));

    // Two days later, the same hour: the same place among the 24 hours.
    clock.Set(At(18, 10, 20));
    DaySummary summary = tally.Summary();
    EXPECT_EQ(CountsOf(summary), (Counts{0, 0, 0, 0, 0}));
    // Every hour is checked, since the two old requests must not turn up under another start time
    // either.
    for (const DaySummary::Hour& hour : summary.Hours)
        EXPECT_EQ(hour.Requests, 0u) << hour.Start.ToString();

    tally.Add(Answered(Op::Read, true));
    summary = tally.Summary();
    // Writing to the reused place must clear it first. With the old numbers left in, this hour
    // would show three requests and one failure.
    EXPECT_EQ(summary.Hours.back().Requests, 1u);
    EXPECT_EQ(summary.Hours.back().Failures, 0u);
    EXPECT_EQ(CountsOf(summary), (Counts{0, 0, 1, 0, 0}));
}

// Rows pass two filters. ReadIssuesSince leaves out 0100 for its time, 0108 for its card number
// and 0105 for its unreadable date, which gives five; the tally then ignores 0106, which lies
// after the clock's time.
TEST(DayTallyTest, SeededFromTheRecordStore)
{
    const TempDir dir;
    const std::filesystem::path db = dir.Path() / "Client.db";
    CreateClientDb(db);
    RunSql(db, "INSERT INTO T_IssueCardRecord(CardNo, RoomNo, IsCopy, OpratingTime) VALUES"
               "('11', '0100', 0, '2026-12-17 10:59:59'),"  // before the 24 hours shown
               "('12', '0101', 0, '2026-12-17 15:20:00'),"  // yesterday, within 24 hours
               "('13', '0102', 0, '2026-12-18 08:00:00'),"
               "('14', '0103', 1, '2026-12-18 09:30:00'),"
               "('', '0104', 0, '2026-12-18 09:45:00'),"    // written, its number unknown
               "('0', '0108', 0, '2026-12-18 09:50:00'),"   // an attempt that wrote no card
               "('15', '0105', 0, 'not a time'),"
               "('16', '0106', 0, '2026-12-18 11:00:00')");  // after now: a clock set back

    TestClock clock(At(18, 10, 30));
    DayTally tally(clock);
    // At 10:30 the chart's first hour starts at 11:00 on the 17th, so this bound fetches just what
    // the chart can show. The row at 10:59:59 misses it by one second.
    const std::vector<StoredIssue> stored = ReadIssuesSince(db, At(17, 11));
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored.front().Room, "0101");
    for (const StoredIssue& issue : stored)
        tally.AddStored(issue.At, issue.Room, issue.Copy);

    const DaySummary summary = tally.Summary();
    // Of the rows the tally takes, 0102 and 0104 are new cards of today and 0103 is a copy. 0101
    // is from yesterday and appears only among the hours.
    EXPECT_EQ(CountsOf(summary), (Counts{2, 1, 0, 0, 0}));
    ASSERT_TRUE(summary.LastCard);
    // The row of 11:00 is later but lies in the future, so the last card is the one of 09:45,
    // which counts although its number is empty.
    EXPECT_EQ(summary.LastCard->Room, "0104");
    EXPECT_EQ(summary.LastCard->At, At(18, 9, 45));
    EXPECT_FALSE(summary.LastFailure);
    // Index 4 lies 19 hours before the present hour of 10:00, which is 15:00 on the day before.
    EXPECT_EQ(summary.Hours[4].Start, At(17, 15));
    EXPECT_EQ(summary.Hours[4].Requests, 1u);
    EXPECT_EQ(summary.Hours[21].Requests, 1u);
    // 0103 at 09:30 and 0104 at 09:45 fall in the same hour.
    EXPECT_EQ(summary.Hours[22].Requests, 2u);
    EXPECT_EQ(summary.Hours[23].Requests, 0u);

    // A request answered after the start adds to what the store gave.
    tally.Add(Answered(Op::Issue, true, "0107"));
    EXPECT_EQ(tally.Summary().Issued, 3u);
    EXPECT_EQ(tally.Summary().LastCard->Room, "0107");
}

// A missing database is an error and not an empty list, so a caller can tell "no cards issued"
// from "no records to read".
TEST(DayTallyTest, AStoreThatCannotBeReadThrows)
{
    const TempDir dir;
    EXPECT_THROW(ReadIssuesSince(dir.Path() / "missing.db", At(18, 0)), std::runtime_error);
}

// Answers with the text it was made with, or nothing when it is empty.
class FixedAnswer final : public TMessageHandler {
public:
    explicit FixedAnswer(std::string answer) : answer_(std::move(answer)) {}
    // Ignores the request, so whatever the tally learns about it in these tests comes from the
    // MeteredHandler around this one.
    void HandleMessage(TConnection& connection, const std::string&) override
    {
        // The answer ends in a NUL byte. It is built as a one-character string because appending
        // the literal "\0" would add nothing.
        if (!answer_.empty())
            connection.Write(answer_ + std::string(1, '\0'));
    }

private:
    std::string answer_;
};

// Tells what it read of the request, then answers; or throws, as a
// handler does when a request it has read cannot be carried out.
class TellingHandler final : public TMessageHandler {
public:
    TellingHandler(RequestFacts facts, std::string answer) : facts_(std::move(facts)), answer_(std::move(answer)) {}
    void HandleMessage(TConnection& connection, const std::string&) override
    {
        // The facts are told before the throw below, so they are known even for a request that
        // ends in an exception.
        TellFacts(facts_);
        // An empty answer selects the failing case.
        if (answer_.empty())
            throw std::runtime_error("a date that does not parse");
        connection.Write(answer_ + std::string(1, '\0'));
    }

private:
    RequestFacts facts_;
    std::string answer_;
};

// Drops the bytes, as the tests look at the tally and the metrics. The MeteredHandler has to see
// the answer on its way here.
class NullConnection final : public TConnection {
public:
    void Write(std::string_view) override {}
};

// The copy flag is the last of eleven children. Building A, floor 08 and room 0801 join to the
// room "A080801" that the tally reports.
std::string IssueCardText(const std::string& copy)
{
    return "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>R1</RegisterId><B>A</B><F>08</F>"
           "<R>0801</R><G>张三</G><D1>2026-12-18</D1><T1>14:00</T1><D2>2026-12-19</D2><T2>12:00</T2>"
           "<C>" + copy + "</C></DoorRequest>";
}

// Runs real request and answer texts through the whole path, from the XML to the summary.
TEST(DayTallyTest, TheMeteredHandlerFeedsTheTally)
{
    TestClock clock(At(18, 10, 0));
    DayTally tally(clock);
    RequestMetrics metrics;
    const std::string ok = "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                           "<ResultMessage>发卡成功</ResultMessage><CardNo>7</CardNo></DoorResponse>";
    const std::string failed = "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
                               "<ResultMessage>注销卡失败 </ResultMessage><CardNo>0</CardNo></DoorResponse>";
    const struct {
        std::string request, answer;
    } sent[] = {
        {IssueCardText("0"), ok},
        {IssueCardText("1"), ok},
        {"<DoorRequest type=\"ReadCard\"/>", ok},
        {"<DoorRequest type=\"EraseCard\"/>", failed},
        {"<DoorRequest type=\"EraseCard\"/>", ""},
        {"not xml", ""},
    };
    NullConnection connection;
    for (const auto& s : sent) {
        // A new wrapper for each request shows that nothing is kept in it: the counts add up in
        // metrics and tally, which must outlive it.
        MeteredHandler(std::make_unique<FixedAnswer>(s.answer), metrics, &tally).HandleMessage(connection, s.request);
        clock.AdvanceMinutes(1);
    }
    const DaySummary summary = tally.Summary();
    // The three failures are the erase answered with 500, the erase without an answer and the text
    // that is not XML.
    EXPECT_EQ(CountsOf(summary), (Counts{1, 1, 1, 0, 3}));
    ASSERT_TRUE(summary.LastCard);
    EXPECT_EQ(summary.LastCard->Room, "A080801") << "building, floor and room";
    // Both cards were for the same room, so this flag is what shows that the second one replaced
    // the first.
    EXPECT_TRUE(summary.LastCard->Copy);
    ASSERT_TRUE(summary.LastFailure);
    // The last request has no type that could be read and no answer, so the tally is given a type
    // and a message made up for it.
    EXPECT_EQ(summary.LastFailure->Type, "malformed");
    EXPECT_EQ(summary.LastFailure->Message, "请求格式错误，没有应答");
    EXPECT_EQ(summary.Hours.back().Requests, 6u);
    // Only the erase answered with 500 is Failed here; the one without an answer is not counted
    // under this result.
    EXPECT_EQ(metrics.Count(RequestMetrics::KindIndex("EraseCard"), RequestMetrics::Result::Failed), 1u);
}

// The counts take what the handler read of its request (the request text
// here is none that could be read again), also when it then throws.
TEST(DayTallyTest, WhatTheHandlerReadIsCountedWithoutReadingTheRequestAgain)
{
    TestClock clock(At(18, 10, 0));
    DayTally tally(clock);
    RequestMetrics metrics;
    NullConnection connection;
    const std::string ok = "<DoorResponse><ResultCode>200</ResultCode></DoorResponse>";
    // This is not XML, so a second reading of it would count each request as malformed.
    const std::string unreadable = "only its handler could read this";
    MeteredHandler(std::make_unique<TellingHandler>(RequestFacts{.Type = "IssueCard", .Room = "B0203", .Copy = true}, ok), metrics, &tally)
        .HandleMessage(connection, unreadable);
    MeteredHandler(std::make_unique<TellingHandler>(RequestFacts{.Type = "ReadCard"}, ok), metrics, &tally)
        .HandleMessage(connection, unreadable);
    // The exception must pass through the MeteredHandler to its caller, and the request must be
    // counted on the way.
    EXPECT_THROW(MeteredHandler(std::make_unique<TellingHandler>(RequestFacts{.Type = "IssueCard", .Room = "C0101"}, ""), metrics,
                                &tally)
                     .HandleMessage(connection, unreadable),
                 std::runtime_error);

    const DaySummary summary = tally.Summary();
    // The request that threw counts as one failure and not as an issued card, though its type is
    // "IssueCard".
    EXPECT_EQ(CountsOf(summary), (Counts{0, 1, 1, 0, 1}));
    ASSERT_TRUE(summary.LastCard);
    EXPECT_EQ(summary.LastCard->Room, "B0203");
    ASSERT_TRUE(summary.LastFailure);
    EXPECT_EQ(summary.LastFailure->Type, "IssueCard");
    EXPECT_EQ(summary.LastFailure->Room, "C0101");
    EXPECT_EQ(metrics.Count(RequestMetrics::KindIndex("IssueCard"), RequestMetrics::Result::Ok), 1u);
    // A handler that throws before writing has given no answer, which is a result of its own
    // beside Ok and Failed.
    EXPECT_EQ(metrics.Count(RequestMetrics::KindIndex("IssueCard"), RequestMetrics::Result::Unanswered), 1u);
    EXPECT_EQ(metrics.Count(RequestMetrics::Kinds.size() - 1, RequestMetrics::Result::Unanswered), 0u)
        << "nothing counted as malformed";
}

// The message is taken from the answer's XML and cleaned up before it is kept: blanks at its end
// go, and a long text is shortened.
TEST(DayTallyTest, AFailedAnswerGivesItsMessageTrimmed)
{
    TestClock clock(At(18, 10, 0));
    DayTally tally(clock);
    RequestMetrics metrics;
    NullConnection connection;
    MeteredHandler(std::make_unique<FixedAnswer>("<DoorResponse><ResultCode>500</ResultCode><ResultMessage>注销卡失败 "
                                                 "</ResultMessage></DoorResponse>"),
                   metrics, &tally)
        .HandleMessage(connection, "<DoorRequest type=\"EraseCard\"/>");
    ASSERT_TRUE(tally.Summary().LastFailure);
    EXPECT_EQ(tally.Summary().LastFailure->Message, "注销卡失败");
    // An erase request names no room, and the failure then holds an empty one.
    EXPECT_EQ(tally.Summary().LastFailure->Room, "");

    // A long message is cut between characters (three bytes each here).
    std::string longMessage;
    // One hundred characters make 300 bytes of UTF-8.
    for (int i = 0; i < 100; ++i)
        longMessage += "错";
    MeteredHandler(std::make_unique<FixedAnswer>("<DoorResponse><ResultCode>500</ResultCode><ResultMessage>" +
                                                 longMessage + "</ResultMessage></DoorResponse>"),
                   metrics, &tally)
        .HandleMessage(connection, "<DoorRequest type=\"ReadCard\"/>");
    // 198 bytes are 66 whole characters. A cut one or two bytes further on would leave part of a
    // character, which is not valid UTF-8.
    EXPECT_EQ(tally.Summary().LastFailure->Message, longMessage.substr(0, 198));
}

// Looks for fragments of the page, so its other parts can change freely, but the ids, classes and
// chart positions named here are fixed by this test.
TEST(DayTallyTest, TheStatusPageShowsTheDay)
{
    TestClock clock(At(18, 9, 0));
    DayTally tally(clock);
    // The angle brackets would become a tag if the page wrote the room as it is.
    tally.Add(Answered(Op::Issue, true, "<0101>"));
    tally.Add(Answered(Op::Issue, false, "0102", "发卡失败"));
    clock.Set(At(18, 10, 15));
    for (int i = 0; i < 4; ++i)
        tally.Add(Answered(Op::Read, true));
    ServerStatus status;
    status.Today = tally.Summary();
    status.RecordsKept = true;
    status.Encoder = TEncoderState{true, true, false};

    const std::string page = ConsolePages::StatusPage(status, ConsolePages::Visitor{});
    EXPECT_THAT(page, HasSubstr("id=\"issued\">1</span>"));
    EXPECT_THAT(page, HasSubstr("id=\"reads\">4</span>"));
    EXPECT_THAT(page, HasSubstr("<div class=\"tile bad\"><span class=\"count\" id=\"failures\">1</span>"));
    EXPECT_THAT(page, HasSubstr("<td id=\"last-card\">房间 &lt;0101&gt;，09:00:00</td>")) << "the room escaped";
    EXPECT_THAT(page, HasSubstr("<td id=\"last-failure\" class=\"bad\">09:00:00 IssueCard（房间 0102）：发卡失败</td>"));
    EXPECT_THAT(page, HasSubstr("<td id=\"encoder-connected\" class=\"good\">已连接</td>"));
    // The busiest hour fills the chart's height; the other is half of it.
    EXPECT_THAT(page, HasSubstr("<g class=\"hour\" data-hour=\"2026-12-18 10\" data-requests=\"4\" data-failures=\"0\">"));
    // The bars stand on one base line at y = 134: here 18 + 116, for the hour before 76 + 58 and
    // for its failure 105 + 29. The hours are 20 units apart, each bar 16 wide.
    EXPECT_THAT(page, HasSubstr("<rect class=\"requests\" x=\"462\" y=\"18\" width=\"16\" height=\"116\"/>"));
    EXPECT_THAT(page, HasSubstr("<rect class=\"requests\" x=\"442\" y=\"76\" width=\"16\" height=\"58\"/>"));
    // One of that hour's two requests failed. On the same scale of 29 units a request, the failure
    // bar is half as high as its request bar.
    EXPECT_THAT(page, HasSubstr("<rect class=\"failures\" x=\"442\" y=\"105\" width=\"16\" height=\"29\"/>"));
    // Colours and sizes must come from classes and SVG attributes, as an inline style anywhere in
    // the page fails this test.
    EXPECT_THAT(page, testing::Not(HasSubstr("style=")));
}

} // namespace
