// The cost of one IssueCard with the record store on: the issuing rules and
// the whole request handler, over a fake driver and a real Client.db (WAL,
// synced on every commit), against the same work with the store off.

#include "IssuingHost.h"
#include "support/ClientDb.h"
#include "support/TempDir.h"
#include "support/TestClock.h"

#include "doorlock/CardIssuer.h"
#include "doorlock/DoorlockMessageHandler.h"

#include <benchmark/benchmark.h>

namespace {

// A host of its own, in a new folder with a new Client.db.
struct BenchHost {
    explicit BenchHost(bool useStore) : Issuing(Dir.Path(), NewClientDb(Dir), useStore, Clock) {}

    static std::filesystem::path NewClientDb(const TempDir& dir)
    {
        CreateClientDb(dir / "Client.db");
        return dir / "Client.db";
    }

    TempDir Dir;
    TestClock Clock{DateTime::FromParts(2024, 5, 1, 10, 0, 0)};
    IssuingHost Issuing;
    InterfaceHost& Host = Issuing.Host;
};

const TCardToIssue Card{"R-1", "00", "01", "101", "Guest", DateTime::FromParts(2024, 5, 1, 14, 0, 0),
                        DateTime::FromParts(2024, 5, 3, 12, 0, 0), false};

void BM_IssueCardRules(benchmark::State& state)
{
    BenchHost bench(state.range(0) != 0);
    TCardIssuer issuer(bench.Host);
    std::int64_t cardNo = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(issuer.IssueCard(Card, cardNo));
    state.SetLabel(state.range(0) ? "store on" : "store off");
}
BENCHMARK(BM_IssueCardRules)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_HandleIssueCardRequest(benchmark::State& state)
{
    BenchHost bench(state.range(0) != 0);
    const std::string request =
        "<Request type=\"IssueCard\"><Id/><RegisterId>R-1</RegisterId><B>00</B><F>01</F><R>101</R><G>Guest</G>"
        "<CI>2024-05-01</CI><CT>14:00:00</CT><CO>2024-05-03</CO><OT>12:00:00</OT><Copy>0</Copy></Request>";
    NullConnection connection;
    for (auto _ : state)
        TDoorlockMessageHandler(bench.Host).HandleMessage(connection, request);
    state.SetLabel(state.range(0) ? "store on" : "store off");
}
BENCHMARK(BM_HandleIssueCardRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
