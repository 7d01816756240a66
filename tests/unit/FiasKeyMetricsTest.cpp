// The FIAS link's answers counted by record type and answer status, and the
// encoder's and the link's counts in the metrics text.
#include "console/ConsoleBackend.h"
#include "console/MetricsText.h"
#include "console/RequestMetrics.h"
#include "doorlock/EncoderMetrics.h"
#include "fias/FiasKeyMetrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;

namespace {

// Answers every record with the status its RN field names.
class StatusFromRoom final : public FiasKeyHandler {
public:
    FiasRecord Answer(const FiasRecord& request) override
    {
        return FiasKeyAnswer(request, request.Value("RN").value_or(""), "");
    }
    FiasRecord AnswerBusy(const FiasRecord& request) override { return FiasKeyAnswer(request, "BY", ""); }
};

FiasRecord Record(const char* type, const char* status)
{
    FiasRecord record(type);
    record.Add("RN", status);
    return record;
}

std::size_t Index(const auto& names, std::string_view name)
{
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST(FiasKeyMetricsTest, AnswersAreCountedByTypeAndStatusWithUnknownOnesAsOther)
{
    struct Case {
        const char* type;
        const char* status;
        bool busy;
        const char* countedType;
        const char* countedStatus;
    };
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
        EXPECT_EQ(answer.Text(), (c.busy ? inner.AnswerBusy(request) : inner.Answer(request)).Text());
        EXPECT_EQ(metrics.Count(type, status) - before, 1u) << c.type << " " << c.status;
    }
}

TEST(FiasKeyMetricsTest, TheMetricsTextHasTheLinksAndTheEncodersFamilies)
{
    StatusFromRoom inner;
    MeteredKeyHandler metered(inner);
    metered.Answer(Record("KR", "OK"));
    EncoderMetrics::Instance().Operations.Add(std::chrono::milliseconds(300));
    const std::string text = MetricsText(ServerStatus{}, RequestMetrics{});
    EXPECT_THAT(text, HasSubstr("\nlockgate_fias_key_records_total{type=\"KR\",status=\"OK\"} "));
    EXPECT_THAT(text, HasSubstr("# TYPE lockgate_encoder_operation_duration_seconds histogram\n"));
    EXPECT_THAT(text, HasSubstr("\nlockgate_encoder_operation_duration_seconds_bucket{le=\"+Inf\"} "));
    EXPECT_THAT(text, HasSubstr("# TYPE lockgate_encoder_busy_total counter\n"));
}

} // namespace
