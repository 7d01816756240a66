// The Windows build of rvkhost under Wine, with the test library built as a
// Windows DLL: the same frames as the native host.

#include "rvkhost/HostProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace rvkhost;

namespace {

constexpr const char* Wine64 = "/usr/lib/wine/wine64";
constexpr const char* WineServer = "/usr/lib/wine/wineserver";

// A Wine prefix of its own, its wineserver ended when the test is done.
class WinePrefix {
public:
    WinePrefix() = default;
    ~WinePrefix()
    {
        HostProcess stop({WineServer, "-k"}, dir / "wineserver.err", Environment());
        stop.Wait();
    }
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    std::vector<std::string> Environment() const
    {
        return {"WINEPREFIX=" + dir.Path().string(), "WINEDEBUG=-all", "DISPLAY", "WAYLAND_DISPLAY"};
    }
    const TempDir dir;
};

TEST(RvkHostWineTest, TheWindowsHostServesAWindowsLibrary)
{
#ifndef WINDOWS_HOST_PATH
    GTEST_SKIP() << "no mingw-w64 cross compiler";
#else
    if (!std::filesystem::exists(Wine64) || !std::filesystem::exists(WineServer))
        GTEST_SKIP() << "no wine64";
    const WinePrefix wine;
    HostProcess rvk({Wine64, WINDOWS_HOST_PATH, WINDOWS_FAKE_LIBRARY_PATH}, wine.dir / "host.err",
                    wine.Environment());
    const std::optional<Answer> hello = rvk.Next();
    ASSERT_TRUE(hello && std::holds_alternative<Hello>(*hello)) << ReadBytes(wine.dir / "host.err");
    EXPECT_EQ(std::get<Hello>(*hello).FoundFunctions, AllFunctions);
    EXPECT_EQ(std::get<Hello>(*hello).Failure, "");
    EXPECT_NE(std::get<Hello>(*hello).CodePage, 0u);  // GetACP()

    const std::string gbk = "\xB6\xAB" "101 \xD5\x5C\xB1\x7C\r\n\x1A";
    EXPECT_EQ(rvk.Call({FunctionId::RenewGuestInfo, {gbk}, {}}), Answer(Result{FunctionId::RenewGuestInfo, 1, {}, {}}));
    EXPECT_EQ(rvk.Call({FunctionId::GetDllVersion, {}, {}}),  // prints on stdout
              Answer(Result{FunctionId::GetDllVersion, 1, {gbk}, {}}));
    EXPECT_EQ(rvk.Call({FunctionId::RenewGuestInfo, {"crash"}, {}}),
              Answer(Crash{FunctionId::RenewGuestInfo, 0xC0000005, "unhandled exception"}));
    EXPECT_EQ(rvk.Wait(), 3);
#endif
}

} // namespace
