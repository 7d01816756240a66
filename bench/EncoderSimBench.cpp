// The cost of one call of the stand-in encoder library: the built library
// and its tool copied into a temporary folder (where the library keeps its
// shared state), an account set up with the tool, then calls as lockgate
// makes them for a ReadCard and an IssueCard. BENCH_ENCODER_DIR names a
// program folder whose library and tool are measured instead (an older
// build, for comparison).
#include "hostwire/rvk7400.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

class StandInEncoder {
public:
    StandInEncoder()
    {
        const char* other = std::getenv("BENCH_ENCODER_DIR");
        const std::filesystem::path folder = other ? other : "";
        std::filesystem::copy_file(other ? folder / "librvk7400.so" : RVK7400_LIBRARY, dir / "librvk7400.so");
        std::filesystem::copy_file(other ? folder / "encodersim" : ENCODERSIM_TOOL, dir / "encodersim");
        std::string account = (dir / "encodersim").string();
        account.insert(0, 1, '\'');
        account += "' account bench secret";
        if (std::system(account.c_str()) != 0)
            throw std::runtime_error("encodersim account failed");
        handle_ = ::dlopen((dir / "librvk7400.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            throw std::runtime_error(::dlerror());
        if (!Get<decltype(::SetConfiguration)>("SetConfiguration")("localhost", "bench", "secret"))
            throw std::runtime_error("SetConfiguration failed");
    }
    ~StandInEncoder() { ::dlclose(handle_); }

    template <typename Function>
    Function* Get(const char* name) const
    {
        return reinterpret_cast<Function*>(::dlsym(handle_, name));
    }

    TempDir dir;

private:
    void* handle_ = nullptr;
};

void BM_StandInReadCard(benchmark::State& state)
{
    StandInEncoder encoder;
    auto* encode = encoder.Get<decltype(::EncodeCard)>("EncodeCard");
    auto* read = encoder.Get<decltype(::ReadCard)>("ReadCard");
    auto* serialOf = encoder.Get<decltype(::GetCardSnrAfterEncode)>("GetCardSnrAfterEncode");
    encode("0101", "2024-05-01 14:00", "2024-05-03 12:00", "", "");
    char room[RvkRoomSize], checkIn[RvkTimeSize], checkOut[RvkTimeSize], serial[RvkSerialSize];
    std::int32_t cardState = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(room, checkIn, checkOut, &cardState));
        benchmark::DoNotOptimize(serialOf(serial));
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.SetLabel("items = library calls");
}
BENCHMARK(BM_StandInReadCard)->Unit(benchmark::kMicrosecond);

// Rooms cycle through 500, so the card table grows as in a long run.
void BM_StandInIssueCard(benchmark::State& state)
{
    StandInEncoder encoder;
    auto* cancel = encoder.Get<decltype(::CancelCard)>("CancelCard");
    auto* renew = encoder.Get<decltype(::RenewGuestInfo)>("RenewGuestInfo");
    auto* encode = encoder.Get<decltype(::EncodeCard)>("EncodeCard");
    auto* serialOf = encoder.Get<decltype(::GetCardSnrAfterEncode)>("GetCardSnrAfterEncode");
    char serial[RvkSerialSize];
    int room = 0;
    for (auto _ : state) {
        const std::string roomNo = std::to_string(1000 + room++ % 500);
        cancel(0);
        renew(roomNo.c_str());
        encode(roomNo.c_str(), "2024-05-01 14:00", "2024-05-03 12:00", "", "");
        benchmark::DoNotOptimize(serialOf(serial));
    }
    state.SetItemsProcessed(state.iterations() * 4);
    state.SetLabel("items = library calls");
}
BENCHMARK(BM_StandInIssueCard)->Unit(benchmark::kMicrosecond);

void BM_StandInErrorStatus(benchmark::State& state)
{
    StandInEncoder encoder;
    auto* status = encoder.Get<decltype(::GetErrorStatus)>("GetErrorStatus");
    std::int32_t code = 0;
    char message[RvkMessageSize];
    for (auto _ : state)
        benchmark::DoNotOptimize(status(&code, message));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StandInErrorStatus)->Unit(benchmark::kMicrosecond);

} // namespace
