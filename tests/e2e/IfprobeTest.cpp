// ifprobe end to end: the installed program starts from its program folder,
// and its window works the stand-in encoder library of that folder.
#include "config/InstallSettings.h"
#include "support/ProgramFolderFixture.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <regex>
#include <sstream>

using namespace std::chrono_literals;

namespace {

// The greeting of a VNC server on the port, or empty.
std::string VncGreeting(std::uint16_t port, std::chrono::seconds timeout = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            char greeting[12] = {};
            const ssize_t n = ::recv(fd, greeting, sizeof greeting, MSG_WAITALL);
            ::close(fd);
            return n > 0 ? std::string(greeting, static_cast<std::size_t>(n)) : "";
        }
        ::close(fd);
        std::this_thread::sleep_for(20ms);
    }
    return "";
}

} // namespace

class IfprobeTest : public ::testing::Test {
protected:
    ProgramFolderFixture folder;

    void SetUp() override { ASSERT_TRUE(folder.Installed()) << ReadBytes(folder / "install.out"); }

    std::string Run(const std::vector<std::string>& args, int expectedExit = 0)
    {
        EXPECT_EQ(RunCommand(args, folder / "run.out"), expectedExit) << ReadBytes(folder / "run.out");
        return ReadBytes(folder / "run.out");
    }
};

// Without a display it serves its window over VNC (Qt's platform choice);
// with no display at all it says how to get one instead of aborting.
TEST_F(IfprobeTest, StartsFromTheProgramFolderWithoutADisplay)
{
    const std::uint16_t port = FreePort();
    RunningProgram ifprobe(folder / "ifprobe", folder / "stderr.txt",
                           "vnc:size=800x600:port=" + std::to_string(port));
    ASSERT_TRUE(ifprobe.Started());
    EXPECT_EQ(VncGreeting(port).substr(0, 4), "RFB ") << ReadBytes(folder / "stderr.txt");
    EXPECT_TRUE(ifprobe.Running());

    const std::string out = Run({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                 (folder / "ifprobe").string()},
                                1);
    // Only ways that keep the window to those who should see it, and the
    // command as an installer of the package types it.
    EXPECT_NE(out.find("x11vnc -localhost"), std::string::npos) << out;
    EXPECT_NE(out.find("sudo -u lockgate ifprobe"), std::string::npos) << out;
    EXPECT_EQ(out.find("QT_QPA_PLATFORM=vnc"), std::string::npos) << out;
}

TEST_F(IfprobeTest, WindowConnectsWritesReadsAndCancelsOnTheStandInEncoder)
{
    // The window's own program, linked like ifprobe, beside the library.
    std::filesystem::copy_file(IFPROBE_WINDOW_SCRIPT, folder / "IfprobeWindowScript");
    folder.WriteOptions(FreePort());
    Run({(folder / "encodersim").string(), "reset"});
    const InstallSettings install = InstallSettings::Load(folder.Path());

    const std::string output =
        Run({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", (folder / "IfprobeWindowScript").string(), "TarvoTest",
             install.LockDbPassword});
    std::string shown;  // what the window showed, without Qt's own notes
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("message ") || line.starts_with("status ") || line.starts_with("read "))
            shown += line + "\n";
    const std::string status = Run({(folder / "encodersim").string(), "status"});
    std::smatch serial;
    ASSERT_TRUE(std::regex_search(status, serial, std::regex("serial=(\\d+)"))) << status;
    char serialText[32];  // as the stand-in writes it: ten digits
    std::snprintf(serialText, sizeof serialText, "%010lld", std::stoll(serial[1].str()));
    EXPECT_EQ(shown, "message 提示: 数据库连接成功\n"
                     "status 0 操作成功\n"
                     "read 0101 | " + std::string(serialText) + " | 2026-12-16 14:00 | 2026-12-18 12:00\n"
                     "status 0 操作成功\n"
                     "status 0 操作成功\n");
    EXPECT_EQ(Run({(folder / "encodersim").string(), "journal"}),
              "ConnectionType(0)\n"
              "SetConfiguration(\"\", \"TarvoTest\", <hidden>)\n"
              "RenewGuestInfo(\"0101\")\n"
              "EncodeCard(\"0101\", \"2026-12-16 14:00\", \"2026-12-18 12:00\", \"\", \"\")\n"
              "GetErrorStatus(pointer, buffer)\n"
              "ReadCard(buffer, buffer, buffer, pointer)\n"
              "GetCardSnrAfterEncode(buffer)\n"
              "GetErrorStatus(pointer, buffer)\n"
              "CancelCard(0)\n"
              "GetErrorStatus(pointer, buffer)\n");
    // Run with the library in a host process, the window went through one.
    if (!folder.EncoderLibrarySection().empty()) {
        EXPECT_NE(output.find("\nhost running, pid "), std::string::npos) << output;
    }
}

// ifprobe's host killed while the window waits: the end is logged when it
// happens, and the next button runs on a new host instead of ending the
// window with SIGPIPE.
TEST_F(IfprobeTest, AHostKilledWhileTheWindowWaitsIsReplacedAtTheNextButton)
{
    std::filesystem::copy_file(IFPROBE_WINDOW_SCRIPT, folder / "IfprobeWindowScript");
    WriteBytes(folder / "Option.ini", "[EncoderLibrary]\r\nMode=Process\r\n");
    Run({(folder / "encodersim").string(), "reset"});
    const InstallSettings install = InstallSettings::Load(folder.Path());

    const std::string output =
        Run({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", (folder / "IfprobeWindowScript").string(), "TarvoTest",
             install.LockDbPassword, "kill-host"});
    std::smatch pids;
    ASSERT_TRUE(std::regex_search(output, pids,
                                  std::regex("log 编码器库进程已启动 \\(pid ([0-9]+)[^\n]*\n"
                                             "log 编码器库进程在两次操作之间退出 \\(pid ([0-9]+)，信号 9\\)[^\n]*\n"
                                             "[\\s\\S]*log 编码器库进程已启动 \\(pid ([0-9]+)")))
        << output;
    EXPECT_EQ(pids[1], pids[2]);
    EXPECT_NE(pids[3], pids[1]);
    EXPECT_NE(output.find("status 0 操作成功\nread 0101 | "), std::string::npos) << output;
}
