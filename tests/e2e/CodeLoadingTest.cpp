// Where the programs take code from: lockgated maps the encoder library
// only in InProcess mode, and only from a safe path; its administration
// commands are closed to other processes of the same user.
#include "support/ProgramFolderFixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

using namespace std::chrono_literals;

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The files mapped into a process, as /proc shows them.
std::string Maps(pid_t pid)
{
    return ReadBytes("/proc/" + std::to_string(pid) + "/maps");
}

} // namespace

class CodeLoadingTest : public ::testing::Test {
protected:
    ProgramFolderFixture folder;
    std::uint16_t port = FreePort();

    void SetUp() override { ASSERT_TRUE(folder.Installed()) << ReadBytes(folder / "install.out"); }

    void WriteOptions(const std::string& encoderSection)
    {
        WriteBytes(folder / "Option.ini",
                   "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n" + encoderSection);
    }

    std::unique_ptr<RunningProgram> StartService()
    {
        return std::make_unique<RunningProgram>(folder / "lockgated", folder / "stderr.txt");
    }

    std::string Journal() { return ReadBytes(folder / "stderr.txt"); }
};

// The programs do not link the library: a site's library with a crashing
// constructor cannot take down a server that runs it in a host process,
// and the server starts without the file when it does not need it.
TEST_F(CodeLoadingTest, TheLibraryIsMappedOnlyInProcessMode)
{
    ASSERT_EQ(RunCommand({"/usr/bin/readelf", "--dynamic", (folder / "lockgated").string()}, folder / "dynamic.out"), 0);
    EXPECT_FALSE(Contains(ReadBytes(folder / "dynamic.out"), "librvk7400")) << ReadBytes(folder / "dynamic.out");

    WriteOptions("[EncoderLibrary]\r\nMode=Process\r\n");
    {
        auto service = StartService();
        ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << Journal();
        // Answered (whether a card is there or not) through the host.
        EXPECT_NE(RunCommand({(folder / "pmsclient").string(), "--port", std::to_string(port), "read"},
                             folder / "read.out"),
                  2)
            << ReadBytes(folder / "read.out");
        EXPECT_FALSE(Contains(Maps(service->Pid()), "librvk7400")) << Maps(service->Pid());
        EXPECT_EQ(service->Terminate(), 0) << Journal();
    }

    WriteOptions("");
    auto service = StartService();
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << Journal();
    EXPECT_TRUE(Contains(Maps(service->Pid()), (folder / "librvk7400.so").string())) << Maps(service->Pid());
    EXPECT_EQ(service->Terminate(), 0) << Journal();
}

TEST_F(CodeLoadingTest, InProcessModeDoesNotStartWithoutItsLibrary)
{
    WriteOptions("");
    std::filesystem::remove(folder / "librvk7400.so");
    auto service = StartService();
    EXPECT_EQ(service->Wait(30s), 1) << Journal();
    const std::string missing = (folder / "librvk7400.so").string() + " 不存在或无法访问 (cannot be reached)";
    EXPECT_TRUE(Contains(Journal(), "<3>lockgated 没有启动 (not started): ")) << Journal();
    EXPECT_TRUE(Contains(Journal(), missing)) << Journal();
    EXPECT_TRUE(Contains(folder.LogText(), missing)) << folder.LogText();
}

// A library in a folder others may write is refused, wherever it is asked
// for: at start in InProcess mode, at every card in a host process, and by
// --check.
TEST_F(CodeLoadingTest, ALibraryOthersCouldReplaceIsRefused)
{
    std::filesystem::create_directory(folder / "open");
    ::chmod((folder / "open").c_str(), 0777);
    std::filesystem::copy_file(folder / "librvk7400.so", folder / "open/librvk7400.so");
    const std::string reason = "writable by group or others";

    WriteOptions("[EncoderLibrary]\r\nMode=InProcess\r\nLibrary=open/librvk7400.so\r\n");
    {
        auto service = StartService();
        EXPECT_EQ(service->Wait(30s), 1) << Journal();
        EXPECT_TRUE(Contains(Journal(), reason)) << Journal();
    }

    WriteOptions("[EncoderLibrary]\r\nMode=Process\r\nLibrary=open/librvk7400.so\r\n");
    EXPECT_EQ(RunCommand({(folder / "lockgated").string(), "--check"}, folder / "check.out"), 1);
    EXPECT_TRUE(Contains(ReadBytes(folder / "check.out"), reason)) << ReadBytes(folder / "check.out");
    auto service = StartService();
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << Journal();
    EXPECT_EQ(RunCommand({(folder / "pmsclient").string(), "--port", std::to_string(port), "read"},
                         folder / "read.out"),
              1);
    EXPECT_EQ(service->Terminate(), 0) << Journal();
    EXPECT_TRUE(Contains(folder.LogText(), reason)) << folder.LogText();
}

// Run by another user (as root runs it through the wrapper, or sudo), an
// administration command is non-dumpable: /proc shows it as root's, and
// that user's other processes cannot trace it or read its memory.
TEST_F(CodeLoadingTest, AnAdministrationCommandIsClosedToItsOwnUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the command as another user";
    const uid_t nobody = 65534;
    const std::filesystem::path data = folder / "site";
    std::filesystem::create_directory(data);
    std::filesystem::copy_file(folder / "Install.ini", data / "Install.ini");
    ASSERT_EQ(::chown(data.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown((data / "Install.ini").c_str(), nobody, nobody), 0);
    ::chmod(folder.Path().c_str(), 0755);

    // Its standard input stays open: the command waits for the password.
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input[0], 0);
        ::close(input[1]);
        const std::string program = (folder / "lockgated").string();
        const std::string dataDir = "--data-dir=" + data.string();
        ::execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program.c_str(),
                 dataDir.c_str(), "--set-admin-password", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    // Until the command waits on its input, as lockgated and not setpriv.
    const std::string proc = "/proc/" + std::to_string(pid);
    bool waiting = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         !waiting && std::chrono::steady_clock::now() < deadline;) {
        std::error_code ec;
        const std::string exe = std::filesystem::read_symlink(proc + "/exe", ec).string();
        const std::string stat = ReadBytes(proc + "/stat");
        waiting = Contains(exe, "lockgated") && Contains(stat, ") S ");
        if (!waiting)
            std::this_thread::sleep_for(20ms);
    }
    // The files of a non-dumpable process's /proc folder are root's.
    struct stat st {};
    const bool seen = ::stat((proc + "/status").c_str(), &st) == 0;
    ::close(input[1]);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(waiting) << "lockgated --set-admin-password did not wait for its input";
    ASSERT_TRUE(seen);
    EXPECT_EQ(st.st_uid, 0u) << "the command is dumpable: its /proc files belong to uid " << st.st_uid;
}

// Runs a program on a terminal of its own, typing each line once the
// prompt before it has shown; its exit status and what the terminal showed.
std::pair<int, std::string> TypeOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::vector<std::pair<std::string, std::string>>& typing)
{
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    std::string shown;
    // Reads until part has shown (empty: until the program closed the
    // terminal), for 30 s at most.
    const auto showUntil = [&](const std::string& part) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while ((part.empty() || shown.find(part) == std::string::npos) && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{master, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            char buffer[512];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0)
                return;
            shown.append(buffer, static_cast<std::size_t>(got));
        }
    };
    for (const auto& [prompt, line] : typing) {
        showUntil(prompt);
        const std::string typed = line + "\n";
        EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    }
    showUntil("");
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, shown};
}

// Typed on a terminal, where the typing does not show, the new password is
// asked twice; two entries that differ change nothing.
TEST_F(CodeLoadingTest, APasswordTypedOnATerminalIsAskedTwice)
{
    const std::string lockgated = (folder / "lockgated").string();
    const std::string option = ReadBytes(folder / "Option.ini");
    const auto typed = [&](const std::string& first, const std::string& second) {
        return TypeOnTerminal(lockgated, {"--set-admin-password"},
                              {{"(new administrator password): ", first}, {"(again): ", second}});
    };
    const auto [differ, differShown] = typed("Front desk 7", "Front desk 8");
    EXPECT_EQ(differ, 1) << differShown;
    EXPECT_TRUE(Contains(differShown, "the two entries differ")) << differShown;
    EXPECT_EQ(ReadBytes(folder / "Option.ini"), option);

    const auto [same, sameShown] = typed("Front desk 7", "Front desk 7");
    EXPECT_EQ(same, 0) << sameShown;
    EXPECT_FALSE(Contains(sameShown, "Front desk")) << "the typing showed: " << sameShown;
    EXPECT_TRUE(Contains(ReadBytes(folder / "Option.ini"), "$argon2id$")) << ReadBytes(folder / "Option.ini");
}
