// Log entries per second, from one thread and from eight at once, against
// the floor: the same bytes appended with one write each to a descriptor
// kept open.
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr const char* Entry = "房间(0101)发卡成功 registration 20240305-001";

struct LogFixture {
    TempDir dir;
    TSysOption options{dir / "Option.ini", ""};
    TLogFile log{dir.Path(), options};
};

std::unique_ptr<LogFixture> fixture;

void BM_LogWrite(benchmark::State& state)
{
    if (state.thread_index() == 0)
        fixture = std::make_unique<LogFixture>();
    for (auto _ : state)
        fixture->log.Write(Entry);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        fixture.reset();
}

struct RawFixture {
    TempDir dir;
    int fd = ::open((dir / "raw.LOG").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ~RawFixture() { ::close(fd); }
};

std::unique_ptr<RawFixture> raw;

// A stamped entry of the same length as the log's, as it is in GBK.
void BM_RawAppend(benchmark::State& state)
{
    if (state.thread_index() == 0)
        raw = std::make_unique<RawFixture>();
    const std::string entry = "2024-03-05 10:00:00 \xB7\xBF\xBC\xE4(0101)\xB7\xA2\xBF\xA8\xB3\xC9\xB9\xA6 registration 20240305-001\r\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(::write(raw->fd, entry.data(), entry.size()));
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        raw.reset();
}

} // namespace

BENCHMARK(BM_LogWrite)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_RawAppend)->Threads(1)->Threads(8)->UseRealTime();
