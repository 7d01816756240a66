#include "server/TraceMonitor.h"

#include "config/LogFile.h"
#include "config/SysOption.h"
#include "support/TempDir.h"
#include "support/TestClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Log entries lost while the log's folder is missing drive the monitor;
// the record store's backlog takes the same steps (shown in the window's
// test).
TEST(TraceMonitorTest, OneLineWhenABacklogAppearsGrowsPastAPowerOfTenOrClears)
{
    TempDir dir;
    TSysOption options(dir / "Option.ini", "");
    TestClock clock(DateTime::FromParts(2024, 5, 1, 10, 0, 0));
    TLogFile log(dir / "missing", options, clock);
    TraceMonitor monitor(nullptr, log);
    const auto loseUpTo = [&](std::size_t count) {
        while (log.LostCount() < count)
            log.Write("x");
    };

    EXPECT_THAT(monitor.Poll(), IsEmpty());
    loseUpTo(1);
    EXPECT_THAT(monitor.Poll(), ElementsAre("有 1 条日志未能写入日志文件"));
    EXPECT_THAT(monitor.Poll(), IsEmpty());
    loseUpTo(9);
    EXPECT_THAT(monitor.Poll(), IsEmpty());
    loseUpTo(12);
    EXPECT_THAT(monitor.Poll(), ElementsAre("有 12 条日志未能写入日志文件"));
    loseUpTo(99);
    EXPECT_THAT(monitor.Poll(), IsEmpty());
    loseUpTo(100);
    EXPECT_THAT(monitor.Poll(), ElementsAre("有 100 条日志未能写入日志文件"));

    std::filesystem::create_directory(dir / "missing");
    log.Write("back");
    EXPECT_THAT(monitor.Poll(), ElementsAre("日志文件恢复写入，本次运行共有 100 条日志未能写入"));
    EXPECT_THAT(monitor.Poll(), IsEmpty());

    std::filesystem::remove_all(dir / "missing");
    clock.AdvanceMinutes(1);  // the log looks its file up again
    loseUpTo(1);
    EXPECT_THAT(monitor.Poll(), ElementsAre("有 1 条日志未能写入日志文件"));
}
