#include "support/ProgramFolderFixture.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

class HostTest : public ::testing::Test {
protected:
    ProgramFolderFixture folder;
    std::uint16_t port = FreePort();
    void SetUp() override
    {
        ASSERT_TRUE(folder.Installed()) << ReadBytes(folder / "install.out");
        folder.WriteOptions(port);
    }
};

TEST_F(HostTest, ServesOnItsPortAndStopsInOrderOnSigterm)
{
    RunningProgram lockgate(folder / "lockgate", folder / "stderr.txt");
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << ReadBytes(folder / "stderr.txt");

    TestClient waiting(port);  // a PMS connection that sends nothing
    EXPECT_EQ(lockgate.Terminate(), 0) << ReadBytes(folder / "stderr.txt");
    EXPECT_TRUE(waiting.ClosedByServer());
    EXPECT_THROW(TestClient{port}, std::runtime_error);
}

TEST_F(HostTest, SecondInstanceOnTheSamePortReportsTheBindErrorAndKeepsRunning)
{
    RunningProgram first(folder / "lockgate", folder / "first.txt");
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port));

    RunningProgram second(folder / "lockgate", folder / "second.txt");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (ReadBytes(folder / "second.txt").find("in use") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(ReadBytes(folder / "second.txt").find("TarvoQuilo门锁接口: "), std::string::npos)
        << ReadBytes(folder / "second.txt");
    EXPECT_NE(ReadBytes(folder / "second.txt").find("in use"), std::string::npos);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(second.Running());

    EXPECT_EQ(second.Terminate(), 0);
    EXPECT_TRUE(first.Running());
    TestClient stillServed(port);
    EXPECT_EQ(first.Terminate(), 0);
}

TEST_F(HostTest, WithoutOptionIniItListensOnTheDefaultPort)
{
    std::filesystem::remove(folder / "Option.ini");
    try {
        TestClient occupied(8886);
        GTEST_SKIP() << "port 8886 is in use on this machine";
    } catch (const std::runtime_error&) {
    }
    RunningProgram lockgate(folder / "lockgate", folder / "stderr.txt");
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(8886)) << ReadBytes(folder / "stderr.txt");
    EXPECT_EQ(lockgate.Terminate(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "Option.ini"));
}
