// The FIAS link's answers counted by record type and answer status, and the
// encoder's and the link's counts in the metrics text.
#include "console/ConsoleBackend.h"
#include "console/ConsolePages.h"
#include "console/MetricsText.h"
#include "console/RequestMetrics.h"
#include "doorlock/EncoderMetrics.h"
#include "fias/FiasKeyMetrics.h"
#include "support/TestClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Answers every record with the status its RN field names.
class StatusFromRoom final : public FiasKeyHandler {
public:
    // Lets a test produce any status, also one the link does not know, by writing it into RN.
    // Without RN the status is empty.
    FiasRecord Answer(const FiasRecord& request) override
    {
        return FiasKeyAnswer(request, request.Value("RN").value_or(""), "");
    }
    // Ignores RN, so a busy case can leave it empty.
    FiasRecord AnswerBusy(const FiasRecord& request) override { return FiasKeyAnswer(request, "BY", ""); }
};

FiasRecord Record(const char* type, const char* status)
{
    FiasRecord record(type);
    record.Add("RN", status);
    return record;
}

// The position of a name in one of the metrics' label lists, which is how Count is addressed. A
// name not in the list gives the list's size, so callers pass only listed names.
std::size_t Index(const auto& names, std::string_view name)
{
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// The metrics are one instance for the whole process and keep what other tests counted, so each
// case compares the count before and after instead of an absolute number.
TEST(FiasKeyMetricsTest, AnswersAreCountedByTypeAndStatusWithUnknownOnesAsOther)
{
    struct Case {
        const char* type;
        const char* status;
        bool busy;
        const char* countedType;
        const char* countedStatus;
    };
    // Type and status fall back to other independently: KR with NG keeps its type, XX with UR its
    // status. The last row has a quote and a line break in them, which must not reach the metrics
    // text as labels.
    const Case cases[] = {
        {"KR", "OK", false, "KR", "OK"},       {"KD", "UR", false, "KD", "UR"},
        {"KZ", "", true, "KZ", "BY"},          {"KR", "NG", false, "KR", "other"},
        {"XX", "UR", false, "other", "UR"},    {"K\"R", "O\nK", false, "other", "other"},
    };
    StatusFromRoom inner;
    MeteredKeyHandler metered(inner);
    FiasKeyMetrics& metrics = FiasKeyMetrics::Instance();
    for (const Case& c : cases) {
        const std::size_t type = Index(FiasKeyMetrics::Types, c.countedType);
        const std::size_t status = Index(FiasKeyMetrics::Statuses, c.countedStatus);
        const std::uint64_t before = metrics.Count(type, status);
        const FiasRecord request = Record(c.type, c.status);
        const FiasRecord answer = c.busy ? metered.AnswerBusy(request) : metered.Answer(request);
        // The metering handler must pass the answer on unchanged. The inner handler is asked
        // directly for the comparison, which is not counted, so the difference below stays 1.
        EXPECT_EQ(answer.Text(), (c.busy ? inner.AnswerBusy(request) : inner.Answer(request)).Text());
        EXPECT_EQ(metrics.Count(type, status) - before, 1u) << c.type << " " << c.status;
    }
}

// Answers with the status and text a test sets.
class FixedKeyAnswer final : public FiasKeyHandler {
public:
    // Public so that a test can change the answer between two requests while the metering handler
    // keeps referring to this object.
    std::string Status = "OK", Text;
    FiasRecord Answer(const FiasRecord& request) override { return FiasKeyAnswer(request, Status, Text); }
    FiasRecord AnswerBusy(const FiasRecord& request) override { return FiasKeyAnswer(request, "BY", "忙"); }
};

// The tally is optional for the metering handler; given one, it sorts each answer by record type,
// by KT for KR, and by whether the status is OK.
TEST(FiasKeyMetricsTest, KeyRecordsCountInTheDaysTally)
{
    TestClock clock(DateTime::FromParts(2026, 12, 18, 10, 0));
    DayTally tally(clock);
    FixedKeyAnswer inner;
    MeteredKeyHandler metered(inner, &tally);
    // KT is set on KZ and KD too, where it must make no difference: a KZ with KTN counts as a read
    // and not as an issue.
    const auto key = [](const char* type, const char* keyType) {
        FiasRecord record(type);
        record.Add("RN", "1201");
        record.Add("KT", keyType);
        return record;
    };
    metered.Answer(key("KR", "N"));
    metered.Answer(key("KR", "D"));
    metered.Answer(key("KZ", "N"));
    metered.Answer(key("KD", "N"));
    // Counts as a failure and not as an erase, so Erases stays at 1.
    metered.AnswerBusy(key("KD", "N"));
    inner.Status = "UR";
    inner.Text = "坏卡";
    metered.Answer(key("KR", "O"));

    const DaySummary summary = tally.Summary();
    EXPECT_EQ(summary.Issued, 1u);
    EXPECT_EQ(summary.Copies, 1u);
    EXPECT_EQ(summary.Reads, 1u);
    EXPECT_EQ(summary.Erases, 1u);
    // The busy KD and the refused KTO. The latter comes last and is therefore the one LastFailure
    // describes.
    EXPECT_EQ(summary.Failures, 2u);
    ASSERT_TRUE(summary.LastCard);
    EXPECT_EQ(summary.LastCard->Room, "1201");
    ASSERT_TRUE(summary.LastFailure);
    EXPECT_EQ(summary.LastFailure->Type, "FIAS KR");
    // Status and text joined by a blank.
    EXPECT_EQ(summary.LastFailure->Message, "UR 坏卡");
}

// Counts from other tests in the same process may be included, so the expected texts stop at the
// blank before the number.
TEST(FiasKeyMetricsTest, TheMetricsTextHasTheLinksAndTheEncodersFamilies)
{
    StatusFromRoom inner;
    MeteredKeyHandler metered(inner);
    metered.Answer(Record("KR", "OK"));
    EncoderMetrics::Instance().Operations.Add(std::chrono::milliseconds(300));
    const std::string text = MetricsText(ServerStatus{}, RequestMetrics{});
    EXPECT_THAT(text, HasSubstr("\nlockgate_fias_key_records_total{type=\"KR\",status=\"OK\"} "));
    EXPECT_THAT(text, HasSubstr("# TYPE lockgate_encoder_operation_duration_seconds histogram\n"));
    // The +Inf bucket takes in every duration, so it has to be there whatever was measured.
    EXPECT_THAT(text, HasSubstr("\nlockgate_encoder_operation_duration_seconds_bucket{le=\"+Inf\"} "));
    EXPECT_THAT(text, HasSubstr("# TYPE lockgate_encoder_busy_total counter\n"));
}

// A router's desks: one up gauge each, routed counts by code and status
// (none for a status never seen), the code escaped as a label value; and a
// row each on the status page, the code escaped there too.
TEST(FiasKeyMetricsTest, EachDeskHasItsGaugeCountsAndStatusRow)
{
    // The desks come from this local status and not from a shared instance, so exact values can be
    // checked here, up to the line's end.
    ServerStatus status;
    // The last braces are routed counts by status: 3 for OK and 1 for UR. The zeros must give no
    // line at all, as the check for BY shows.
    FiasDeskState first{"1", "192.168.1.21:5011", true, DateTime::FromParts(2026, 12, 18, 9, 0, 0), {3, 0, 1, 0}};
    // The code has characters that the two outputs escape differently. A label value escapes the
    // quote and the backslash and keeps the angle brackets; HTML escapes the brackets and the
    // quote and keeps the backslash.
    FiasDeskState odd{"<\"2\\>", "192.168.1.22:5011", false, DateTime::FromParts(2026, 12, 18, 9, 5, 0), {}};
    status.FiasConfigured = true;
    status.FiasDesks = {first, odd};
    const std::string text = MetricsText(status, RequestMetrics{});
    EXPECT_THAT(text, HasSubstr("# TYPE lockgate_fias_desk_up gauge\n"));
    EXPECT_THAT(text, HasSubstr("\nlockgate_fias_desk_up{kc=\"1\"} 1\n"));
    EXPECT_THAT(text, HasSubstr("\nlockgate_fias_desk_up{kc=\"<\\\"2\\\\>\"} 0\n"));
    EXPECT_THAT(text, HasSubstr("\nlockgate_fias_routed_total{kc=\"1\",status=\"OK\"} 3\n"));
    EXPECT_THAT(text, HasSubstr("\nlockgate_fias_routed_total{kc=\"1\",status=\"UR\"} 1\n"));
    EXPECT_THAT(text, Not(HasSubstr("lockgate_fias_routed_total{kc=\"1\",status=\"BY\"}")));
    // Without desks the family is left out altogether, its TYPE line included.
    EXPECT_THAT(MetricsText(ServerStatus{}, RequestMetrics{}), Not(HasSubstr("lockgate_fias_desk_up")));

    const std::string page = ConsolePages::StatusPage(status, ConsolePages::Visitor{});
    EXPECT_THAT(page, HasSubstr("<th>FIAS 前台 1</th><td id=\"fias-desk-1\" class=\"good\">已连接 192.168.1.21:5011（自 "
                                "2026-12-18 09:00:00）</td>"));
    // The cell's id uses the desk's position, 2, and not its code, which could not stand in an id.
    EXPECT_THAT(page, HasSubstr("<th>FIAS 前台 &lt;&quot;2\\&gt;</th><td id=\"fias-desk-2\" class=\"bad\">未连接 "));
}

} // namespace
