#include "fias/FiasKeyWorker.h"

#include "config/LogFile.h"
#include "config/SysOption.h"
#include "support/TempDir.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

#include <future>

namespace {

// Answers every record with KA, logging before and after it makes the
// answer, as the encoder's handler does.
class LoggingHandler final : public FiasKeyHandler {
public:
    explicit LoggingHandler(TLogFile& log) : log_(log) {}
    FiasRecord Answer(const FiasRecord& request) override
    {
        log_.Write("handling " + request.Type());
        FiasRecord answer("KA");
        log_.Write("answered " + request.Type());
        return answer;
    }
    FiasRecord AnswerBusy(const FiasRecord&) override { return FiasRecord("KA"); }

private:
    TLogFile& log_;
};

} // namespace

// The worker gathers a record's log entries; they are all in the file by
// the time its answer can be taken and sent.
TEST(FiasKeyWorkerTest, ARecordsEntriesAreInTheLogBeforeItsAnswerCanBeSent)
{
    TempDir dir;
    TSysOption options{dir / "Option.ini", ""};
    TestClock clock{DateTime::FromParts(2024, 3, 5, 10, 0, 0)};
    TLogFile log{dir.Path(), options, clock};
    LoggingHandler handler(log);
    // The worker says it is done (and the link's thread may take the
    // answer) and then waits until the file has been looked at.
    std::promise<void> done, lookedAt;
    std::shared_future<void> looked = lookedAt.get_future().share();
    FiasKeyWorker worker(
        handler, [](std::string_view) {},
        [&] {
            done.set_value();
            looked.wait();
        });
    worker.Start();
    FiasRecord request("KR");
    ASSERT_TRUE(worker.TryTake(request));
    done.get_future().wait();
    const std::string whenDone = ReadBytes(log.FileName());
    lookedAt.set_value();
    EXPECT_EQ(whenDone, "2024-03-05 10:00:00 handling KR\r\n2024-03-05 10:00:00 answered KR\r\n");
    EXPECT_EQ(worker.TakeAnswers().size(), 1u);
}
