// The cost of reading one request: the whole door-lock handler on a ReadCard
// and on an IssueCard, with a driver that answers at once, no store and no
// log, so that parsing and checking the XML is most of what is measured.

#include "support/TestClock.h"

#include "config/LogFile.h"
#include "config/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "request/InterfaceHost.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

// Keeps no count, unlike a driver that numbers its cards, so each iteration gets the same card
// number and the same work.
class InstantDoorlock final : public TBaseDoorlock {
public:
    bool IssueCard(const std::string&, const std::string&, const std::string&, const std::string&,
                   const std::string&, DateTime, DateTime, DateTime, DateTime, bool, std::int64_t& CardNo) override
    {
        CardNo = 1001;
        return true;
    }
    bool ReadCard(std::int64_t& CardNo) override
    {
        CardNo = 1001;
        return true;
    }
};

// Drops the answer but marks its data pointer as used, so the compiler can't treat the result as
// unneeded.
class DiscardingConnection final : public TConnection {
public:
    void Write(std::string_view bytes) override { benchmark::DoNotOptimize(bytes.data()); }
};

// Everything but the handler is set up once, ahead of the timed loop; the handler is built anew in
// each iteration and counts towards the time.
void BM_HandleRequest(benchmark::State& state)
{
    // The position in this array is the benchmark's argument, so the order must agree with the
    // label below and with the registered arguments.
    const std::string requests[] = {
        "<Request type=\"ReadCard\"/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Request type=\"IssueCard\"><RequestID>1</RequestID>"
        "<RegisterId>R-1</RegisterId><RoomBuildingCode>00</RoomBuildingCode><RoomFloorCode>01</RoomFloorCode>"
        "<RoomNo>101</RoomNo><GuestName>张三</GuestName><CheckInDate>2024-05-01</CheckInDate>"
        "<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2024-05-03</CheckOutDate>"
        "<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy><KeepConnection>0</KeepConnection></Request>",
    };
    const std::string& request = requests[state.range(0)];
    TSysOption options{std::filesystem::temp_directory_path() / "lockgate-bench-none.ini", ""};
    options.WriteLog = false;
    // A clock set to 10:00 on the check-in day, four hours before the check-in time in the
    // IssueCard request, keeps the outcome independent of the day the benchmark runs.
    TestClock clock{DateTime::FromParts(2024, 5, 1, 10, 0, 0)};
    TLogFile log{std::filesystem::temp_directory_path() / "lockgate-bench-none", options, clock};
    InstantDoorlock driver;
    // The null pointer stands where a host with records passes its store.
    InterfaceHost host{options, log, nullptr, clock};
    host.DoorlockDriver = &driver;
    host.Kind = InterfaceKind::Doorlock;
    DiscardingConnection connection;
    for (auto _ : state)
        TDoorlockMessageHandler(host).HandleMessage(connection, request);
    state.SetLabel(state.range(0) ? "IssueCard" : "ReadCard");
}
// Argument 0 runs the ReadCard request and 1 the IssueCard; a new request needs its own argument
// here.
BENCHMARK(BM_HandleRequest)->Arg(0)->Arg(1);

} // namespace
