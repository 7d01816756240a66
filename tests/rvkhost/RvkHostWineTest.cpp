// The Windows build of rvkhost under Wine, with the test library built as a
// Windows DLL: the same frames as the native host.

#include "rvkhost/HostProcess.h"
#include "rvkhost/WinePrefix.h"

#include <gtest/gtest.h>

using namespace rvkhost;

namespace {

TEST(RvkHostWineTest, TheWindowsHostServesAWindowsLibrary)
{
#ifndef WINDOWS_HOST_PATH
    GTEST_SKIP() << "no mingw-w64 cross compiler";
#else
    if (!HasWine64())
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
