// Load generator for the door-lock protocol: N concurrent PMS clients send
// IssueCard, ReadCard or EraseCard requests, either one connection per
// request or one kept connection per client, and the run reports throughput
// and latency percentiles. The server's keep-connection switch is one for
// all connections and only an IssueCard sets it: before the run one
// IssueCard sets it for the mode (and leaves a written card on the encoder).
//
// Usage: pmsload --port P [--clients N] [--requests M] [--mode per-request|kept]
//                [--kind IssueCard|ReadCard|EraseCard]
//   --requests is per client. Latency is measured from connect (per-request)
//   or from sending (kept) to the response's NUL.
// Output: one line of key=value pairs, e.g.
//   kind=ReadCard mode=kept clients=8 requests=8000 ok=8000 failed=0 errors=0
//   seconds=0.52 throughput=15384.6 p50_us=480 p90_us=720 p99_us=1300 max_us=2100

#include "NulFraming.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int Port = 8886;
    int Clients = 8;
    int Requests = 1000;
    bool Kept = false;
    std::string Kind = "IssueCard";
};

struct ClientResult {
    std::vector<std::uint32_t> LatenciesUs;
    int Ok = 0;      // answered "200"
    int Failed = 0;  // answered something else
    int Errors = 0;  // connection failed or closed without an answer
};

std::string IssueCardRequest(int client, int index, bool keep)
{
    return "<Request type=\"IssueCard\"><RequestID>" + std::to_string(index) +
           "</RequestID><RegisterId>R" + std::to_string(client) + "-" + std::to_string(index) +
           "</RegisterId><RoomBuildingCode>01</RoomBuildingCode><RoomFloorCode>0" + std::to_string(client % 9 + 1) +
           "</RoomFloorCode><RoomNo>" + std::to_string(100 + index % 50) +
           "</RoomNo><GuestName>Load</GuestName><CheckInDate>2024-05-01</CheckInDate><CheckInTime>14:00:00"
           "</CheckInTime><CheckOutDate>2024-05-03</CheckOutDate><CheckOutTime>12:00:00</CheckOutTime>"
           "<IsCopy>0</IsCopy><KeepConnection>" +
           (keep ? "1" : "0") + "</KeepConnection></Request>" + '\0';
}

std::string Request(const Options& options, int client, int index)
{
    if (options.Kind == "IssueCard")
        return IssueCardRequest(client, index, options.Kept);
    return "<Request type=\"" + options.Kind + "\"><RequestID>" + std::to_string(index) + "</RequestID></Request>" +
           '\0';
}

Socket Connect(int port)
{
    Socket socket(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in address = Loopback(port);
    if (::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Socket();
    socket.NoDelay();
    return socket;
}

void RunClient(const Options& options, int client, ClientResult& result)
{
    Socket kept;
    std::string pending, response;
    for (int i = 0; i < options.Requests; ++i) {
        const auto start = Clock::now();
        if (!options.Kept || !kept.Valid()) {
            kept = Connect(options.Port);
            pending.clear();
        }
        if (!kept.Valid() || !kept.WriteAll(Request(options, client, i)) ||
            !kept.ReadMessage(pending, response)) {
            ++result.Errors;
            kept = Socket();
            continue;
        }
        result.LatenciesUs.push_back(static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()));
        if (response.find("<ResultCode>200</ResultCode>") != std::string::npos)
            ++result.Ok;
        else
            ++result.Failed;
        if (!options.Kept)
            kept = Socket();
    }
}

std::uint32_t Percentile(const std::vector<std::uint32_t>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

// One IssueCard that sets the server's keep-connection switch for the mode.
bool Prepare(const Options& options)
{
    Socket socket = Connect(options.Port);
    std::string pending, response;
    return socket.Valid() && socket.WriteAll(IssueCardRequest(0, 0, options.Kept)) &&
           socket.ReadMessage(pending, response);
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--port")
            options.Port = std::atoi(value);
        else if (key == "--clients")
            options.Clients = std::max(1, std::atoi(value));
        else if (key == "--requests")
            options.Requests = std::max(1, std::atoi(value));
        else if (key == "--mode" && (std::strcmp(value, "kept") == 0 || std::strcmp(value, "per-request") == 0))
            options.Kept = std::strcmp(value, "kept") == 0;
        else if (key == "--kind" && (std::strcmp(value, "IssueCard") == 0 || std::strcmp(value, "ReadCard") == 0 ||
                                     std::strcmp(value, "EraseCard") == 0))
            options.Kind = value;
        else
            return false;
    }
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: pmsload --port P [--clients N] [--requests M] [--mode per-request|kept]"
                             " [--kind IssueCard|ReadCard|EraseCard]\n");
        return 2;
    }
    if (!Prepare(options)) {
        std::fprintf(stderr, "pmsload: the server did not answer the first IssueCard\n");
        return 1;
    }
    std::vector<ClientResult> results(static_cast<std::size_t>(options.Clients));
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int c = 0; c < options.Clients; ++c)
        clients.emplace_back(RunClient, std::cref(options), c, std::ref(results[static_cast<std::size_t>(c)]));
    for (auto& client : clients)
        client.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<std::uint32_t> latencies;
    int ok = 0, failed = 0, errors = 0;
    for (const auto& r : results) {
        latencies.insert(latencies.end(), r.LatenciesUs.begin(), r.LatenciesUs.end());
        ok += r.Ok;
        failed += r.Failed;
        errors += r.Errors;
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("kind=%s mode=%s clients=%d requests=%zu ok=%d failed=%d errors=%d seconds=%.3f throughput=%.1f "
                "p50_us=%u p90_us=%u p99_us=%u max_us=%u\n",
                options.Kind.c_str(), options.Kept ? "kept" : "per-request", options.Clients, latencies.size(), ok,
                failed, errors, seconds, static_cast<double>(latencies.size()) / seconds, Percentile(latencies, 0.50),
                Percentile(latencies, 0.90), Percentile(latencies, 0.99), latencies.empty() ? 0u : latencies.back());
    return errors == 0 ? 0 : 1;
}
