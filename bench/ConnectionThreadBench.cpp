// The cost of starting and ending one connection thread: with the small
// fixed stack the listener uses, and with the default stack of std::thread.
#include "server/ConnectionThread.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

namespace {

// Touches a few pages of stack, as a handler does.
void Work()
{
    volatile char scratch[32 * 1024];
    for (std::size_t i = 0; i < sizeof scratch; i += 4096)
        scratch[i] = 1;
}

void BM_ConnectionThreadSmallStack(benchmark::State& state)
{
    for (auto _ : state) {
        ConnectionThread thread(Work);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ConnectionThreadDefaultStack(benchmark::State& state)
{
    for (auto _ : state) {
        std::thread thread(Work);
        thread.join();
    }
    state.SetItemsProcessed(state.iterations());
}

// 32 connections alive at once, as under 32 concurrent PMS clients.
template <class MakeThread>
void ThirtyTwoAtOnce(benchmark::State& state, MakeThread make)
{
    for (auto _ : state)
        make();
    state.SetItemsProcessed(state.iterations() * 32);
}

void BM_ThirtyTwoSmallStacks(benchmark::State& state)
{
    ThirtyTwoAtOnce(state, [] {
        std::vector<std::unique_ptr<ConnectionThread>> threads;
        for (int i = 0; i < 32; ++i)
            threads.push_back(std::make_unique<ConnectionThread>(Work));
    });
}

void BM_ThirtyTwoDefaultStacks(benchmark::State& state)
{
    ThirtyTwoAtOnce(state, [] {
        std::vector<std::thread> threads;
        for (int i = 0; i < 32; ++i)
            threads.emplace_back(Work);
        for (auto& t : threads)
            t.join();
    });
}

} // namespace

BENCHMARK(BM_ConnectionThreadSmallStack)->UseRealTime();
BENCHMARK(BM_ConnectionThreadDefaultStack)->UseRealTime();
BENCHMARK(BM_ThirtyTwoSmallStacks)->UseRealTime();
BENCHMARK(BM_ThirtyTwoDefaultStacks)->UseRealTime();
