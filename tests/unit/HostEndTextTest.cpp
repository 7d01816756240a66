#include "encoder/HostEndText.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Wait statuses as the kernel makes them: the exit code in the second
// byte, a signal in the low seven bits.
int Exited(int code)
{
    return code << 8;
}

int Signalled(int signal)
{
    return signal;
}

} // namespace

TEST(HostEndTextTest, SaysHowTheHostEnded)
{
    EXPECT_EQ(HostEndText(Exited(0)), "退出码 0");
    EXPECT_EQ(HostEndText(Exited(127)), "退出码 127");
    EXPECT_EQ(HostEndText(Signalled(SIGKILL)), "信号 9");
    EXPECT_EQ(HostEndText(Signalled(SIGSEGV)), "信号 11");
}

// systemd's SystemCallArchitectures=native kills a 32-bit Wine with SIGSYS
// at its first system call: the line names the filter and the drop-in.
TEST(HostEndTextTest, ASystemCallFilterStopIsNamedWithTheDropIn)
{
    const std::string text = HostEndText(Signalled(SIGSYS));
    EXPECT_TRUE(text.starts_with("信号 31：系统调用过滤器拦下了它")) << text;
    EXPECT_NE(text.find("SystemCallArchitectures=native x86"), std::string::npos) << text;
    EXPECT_NE(text.find("(a system-call filter stopped it;"), std::string::npos) << text;
}
