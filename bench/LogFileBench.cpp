// Log entries per second, from one thread and from eight at once.
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct LogFixture {
    TempDir dir;
    TSysOption options{dir / "Option.ini", ""};
    TLogFile log{TLogFile::FileNameFor(dir.Path(), SystemClock::Instance().Now()), options};
};

std::unique_ptr<LogFixture> fixture;

void BM_LogWrite(benchmark::State& state)
{
    if (state.thread_index() == 0)
        fixture = std::make_unique<LogFixture>();
    for (auto _ : state)
        fixture->log.Write("房间(0101)发卡成功 registration 20240305-001");
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        fixture.reset();
}

} // namespace

BENCHMARK(BM_LogWrite)->Threads(1)->Threads(8)->UseRealTime();
