// The cost of one encoder library call in each way lockgate reaches the
// library: linked into the process, in the native host process (rvkhost)
// and in the Windows host under wine64. Each call is ReadCard on a library
// that answers at once, timed one by one; the table gives the median, the
// 99th percentile and the mean per call, all modes measured in one run.
// Where 32-bit Wine is installed (the emulated machine of
// scripts/check-windows-i686.sh), a last row times the 32-bit host with the
// 32-bit stand-in DLL, which reads its card file on every call; under
// software emulation its figures say that the path works, not what it
// costs on a real machine.
//
// Usage: encoder_roundtrip [CALLS]   (default 20000)

#include "encoder/EncoderLibrary.h"
#include "encoder/HostedEncoderLibrary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double Median = 0, P99 = 0, Mean = 0;
};

Figures Measure(EncoderLibrary& library, int calls)
{
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(calls));
    std::string room, checkIn, checkOut;
    std::int32_t state = 0;
    library.BeginOperation();
    for (int i = 0; i < calls / 10 + 1; ++i)  // warm up
        library.ReadCard(room, checkIn, checkOut, state);
    for (int i = 0; i < calls; ++i) {
        const Clock::time_point start = Clock::now();
        library.ReadCard(room, checkIn, checkOut, state);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[micros.size() * 99 / 100],
            std::accumulate(micros.begin(), micros.end(), 0.0) / static_cast<double>(micros.size())};
}

std::unique_ptr<HostedEncoderLibrary> Hosted(const char* mode, std::vector<std::string> arguments,
                                             std::vector<std::string> environment)
{
    HostedEncoderLibrary::Settings settings;
    settings.Description = mode;
    settings.Command = {std::move(arguments), std::move(environment), "/dev/null"};
    settings.StartTimeout = std::chrono::seconds(120);
    return std::make_unique<HostedEncoderLibrary>(std::move(settings), [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    });
}

void Print(const char* mode, const Figures& f)
{
    std::printf("%-10s %10.2f %10.2f %10.2f\n", mode, f.Median, f.P99, f.Mean);
}

// A host that did not start fails every call at once: its figures would
// time nothing.
void PrintHosted(const char* mode, HostedEncoderLibrary& library, int calls)
{
    const Figures figures = Measure(library, calls);
    if (library.HostPid() > 0)
        Print(mode, figures);
    else
        std::printf("%-10s %10s\n", mode, "the host did not start");
}

} // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    std::printf("ReadCard round trip per call, %d calls, microseconds\n", calls);
    std::printf("%-10s %10s %10s %10s\n", "mode", "median", "p99", "mean");
    Print("InProcess", Measure(LinkedEncoderLibrary::Instance(), calls));
    PrintHosted("Process", *Hosted("Process", {RVKHOST_PATH, INSTANT_LIBRARY_PATH}, {}), calls);
#ifdef WINDOWS_HOST_PATH
    if (std::filesystem::exists("/usr/lib/wine/wine64")) {
        const std::filesystem::path prefix = std::filesystem::temp_directory_path() / "lockgate-bench-wine";
        const std::vector<std::string> wine{"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all", "DISPLAY",
                                            "WINEDLLOVERRIDES=mscoree,mshtml="};
        PrintHosted("Wine", *Hosted("Wine", {"/usr/lib/wine/wine64", WINDOWS_HOST_PATH, WINDOWS_LIBRARY_PATH}, wine),
                    calls);
    }
#endif
#ifdef WINDOWS_HOST_I686_PATH
    if (std::filesystem::exists("/usr/lib/wine/wine")) {
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "lockgate-bench-wine-i686";
        std::filesystem::create_directories(folder / "stand-in");
        // A 32-bit prefix made before (LOCKGATE_BENCH_I686_PREFIX): making
        // one under emulation takes minutes.
        const char* made = std::getenv("LOCKGATE_BENCH_I686_PREFIX");
        const std::filesystem::path prefix = made && *made ? std::filesystem::path(made) : folder / "prefix";
        const std::vector<std::string> wine{"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all", "DISPLAY",
                                            "WINEDLLOVERRIDES=mscoree,mshtml=",
                                            "LOCKGATE_STANDIN_STATE_DIR=Z:" + (folder / "stand-in").string() + "/"};
        PrintHosted("Wine i686",
                    *Hosted("Wine i686", {"/usr/lib/wine/wine", WINDOWS_HOST_I686_PATH, WINDOWS_STAND_IN_I686_PATH}, wine),
                    calls);
    }
#endif
    return 0;
}
