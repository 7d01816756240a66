/*
 * Checks the text written for the journal and the health query over a real Unix socket in a
 * temporary folder. HealthSocket is given a path and a function that returns the checks; AskHealth
 * connects to that path, writes the answer to a stream and returns 0 when the checks pass, 1
 * otherwise. The remaining tests cover what may already be at the path when a socket is opened.
 */
#include "daemon/HealthSocket.h"
#include "daemon/Journal.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

struct JournalCase {
    const char* name;
    MessagePriority priority;
    std::string text;
    std::string expected;
};

class JournalTextTest : public ::testing::TestWithParam<JournalCase> {};

TEST_P(JournalTextTest, EveryLineCarriesThePriority)
{
    const JournalCase& c = GetParam();
    EXPECT_EQ(JournalText(OperatorMessage{c.priority, c.text, false}), c.expected);
}

// The digits are syslog levels, from 3 for an error to 6 for information. A final line end closes
// its line without starting another, so "a\r\nb\r\n" gives two lines, whereas the empty line
// inside "a\n\nb" is kept as "<6>\n".
INSTANTIATE_TEST_SUITE_P(
    Cases, JournalTextTest,
    ::testing::Values(
        JournalCase{"OneLine", MessagePriority::Info, "门锁接口监听服务器已经启动...", "<6>门锁接口监听服务器已经启动...\n"},
        JournalCase{"Error", MessagePriority::Error, "x", "<3>x\n"},
        // journald takes the prefix per line: a line without one would be
        // logged at the unit's default priority.
        JournalCase{"SeveralLines", MessagePriority::Warning, "a\nb", "<4>a\n<4>b\n"},
        JournalCase{"WindowsLineEnds", MessagePriority::Notice, "a\r\nb\r\n", "<5>a\n<5>b\n"},
        JournalCase{"Empty", MessagePriority::Info, "", "<6>\n"},
        JournalCase{"EmptyLineKept", MessagePriority::Info, "a\n\nb", "<6>a\n<6>\n<6>b\n"}),
    [](const ::testing::TestParamInfo<JournalCase>& info) { return std::string(info.param.name); });

// A link that is off still counts as passing, so asking gives 0.
std::vector<HealthCheck> Healthy()
{
    return {{"listener", true, "accepting on 127.0.0.1:8886"}, {"fias-link", true, "off"}};
}

TEST(HealthSocketTest, AnswersEveryAskerWithOneLinePerCheck)
{
    TempDir dir;
    const std::filesystem::path path = dir / HealthSocket::FileName;
    // Captured by reference and declared before the socket, so it outlives the function that reads
    // it.
    bool linkUp = true;
    HealthSocket socket(path, [&] {
        return std::vector<HealthCheck>{{"listener", true, "accepting on 127.0.0.1:8886"},
                                        {"fias-link", linkUp, linkUp ? "up" : "down"}};
    });
    struct stat status{};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "only the service's own user may ask";

    std::ostringstream first;
    EXPECT_EQ(AskHealth(path, first), 0);
    EXPECT_EQ(first.str(), "ok listener: accepting on 127.0.0.1:8886\nok fias-link: up\n");
    // Changed without reopening the socket: the checks must be run anew for the second question,
    // and one failure is enough for 1.
    linkUp = false;
    std::ostringstream second;
    EXPECT_EQ(AskHealth(path, second), 1);
    EXPECT_EQ(second.str(), "ok listener: accepting on 127.0.0.1:8886\nFAIL fias-link: down\n");
}

TEST(HealthSocketTest, ASocketLeftByAKilledServiceIsReplaced)
{
    TempDir dir;
    const std::filesystem::path path = dir / HealthSocket::FileName;
    {
        // Bound and never removed, as a service killed with SIGKILL leaves it.
        const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // bind creates the file and close doesn't remove it, so the path stays with nobody
        // listening.
        ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(left);
    }
    HealthSocket socket(path, Healthy);
    std::ostringstream out;
    EXPECT_EQ(AskHealth(path, out), 0) << out.str();
}

TEST(HealthSocketTest, NeitherARunningServiceNorAnOtherFileIsReplaced)
{
    TempDir dir;
    const std::filesystem::path path = dir / HealthSocket::FileName;
    {
        // The inner scope must end before the plain file is written, as the path has to be free by
        // then.
        HealthSocket running(path, Healthy);
        EXPECT_THROW(HealthSocket(path, Healthy), std::system_error);
        std::ostringstream out;
        // The refused second socket must not have removed the first one's file.
        EXPECT_EQ(AskHealth(path, out), 0) << "the running one still answers";
    }
    { std::ofstream(path) << "kept"; }
    EXPECT_THROW(HealthSocket(path, Healthy), std::system_error);
    std::ifstream in(path);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "kept");
}

TEST(HealthSocketTest, NoServiceIsAFailure)
{
    TempDir dir;
    std::ostringstream out;
    EXPECT_EQ(AskHealth(dir / HealthSocket::FileName, out), 1);
    // rfind from position 0 tests for a prefix, leaving the text in the parentheses open.
    EXPECT_EQ(out.str().rfind("FAIL service: not running (", 0), 0u) << out.str();
}

} // namespace
