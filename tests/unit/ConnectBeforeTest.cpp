// Connecting with a deadline: to a listening port, a closed one, one that
// never answers, by name, and cut short by the caller; and the key-card
// link's client, which connects this way, stopping in the middle of it.
#include "net/ConnectBefore.h"

#include "common/Gbk.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "fias/FiasLinkService.h"
#include "support/TempDir.h"
#include "support/TestClock.h"
#include "support/UnansweredPort.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A loopback port that listens, or (closed) refuses.
class LoopbackListener {
public:
    explicit LoopbackListener(bool listening = true)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (listening)
            ::listen(fd_.Get(), 4);
    }
    std::uint16_t Port() const { return port_; }

private:
    FileDescriptor fd_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port_ = 0;
};

// How a connect ended: the kind of error, or nothing when it connected.
std::optional<ConnectError::Kind> Outcome(const std::string& host, std::uint16_t port,
                                          SteadyClock::time_point deadline, const WaitInterrupt& interrupt = {})
{
    try {
        const FileDescriptor socket = ConnectBefore(host, port, deadline, interrupt);
        EXPECT_GE(socket.Get(), 0);
        return std::nullopt;
    } catch (const ConnectError& e) {
        return e.Reason();
    }
}

TEST(ConnectBeforeTest, ConnectsByAddressAndByNameOrSaysWhyNot)
{
    LoopbackListener listening;
    LoopbackListener closed(false);
    const auto deadline = SteadyClock::now() + 5s;
    EXPECT_EQ(Outcome("127.0.0.1", listening.Port(), deadline), std::nullopt);
    // A name is looked up apart; every address it has is tried in turn.
    EXPECT_EQ(Outcome("localhost", listening.Port(), deadline), std::nullopt);
    EXPECT_EQ(Outcome("127.0.0.1", closed.Port(), deadline), ConnectError::Kind::Failed);
    try {
        ConnectBefore("127.0.0.1", closed.Port(), deadline);
        ADD_FAILURE() << "connected to a closed port";
    } catch (const ConnectError& e) {
        EXPECT_STREQ(e.what(), "Connection refused");
    }
}

// A host that drops the connection attempt: the connect gives up at its
// deadline, not when the system stops retrying minutes later.
TEST(ConnectBeforeTest, GivesUpAtTheDeadlineOnAHostThatDoesNotAnswer)
{
    UnansweredPort silent;
    const auto deadline = SteadyClock::now() + 300ms;
    EXPECT_EQ(Outcome("127.0.0.1", silent.Port(), deadline), ConnectError::Kind::TimedOut);
    const auto late = SteadyClock::now() - deadline;
    EXPECT_GE(late, 0ms);
    EXPECT_LT(late, 3s);
}

// The caller's news ends the wait only when it says to give up.
TEST(ConnectBeforeTest, TheInterruptEndsTheWaitWhenItGivesUp)
{
    UnansweredPort silent;
    for (const bool giveUp : {true, false}) {
        SCOPED_TRACE(giveUp ? "gives up" : "goes on");
        const FileDescriptor news(::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK));
        int calls = 0;
        const WaitInterrupt interrupt{news.Get(), [&] {
                                          std::uint64_t count;
                                          [[maybe_unused]] const ssize_t n = ::read(news.Get(), &count, sizeof count);
                                          ++calls;
                                          return giveUp;
                                      }};
        const auto deadline = SteadyClock::now() + 300ms;
        EXPECT_EQ(Outcome("127.0.0.1", silent.Port(), deadline, interrupt),
                  giveUp ? ConnectError::Kind::Stopped : ConnectError::Kind::TimedOut);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(SteadyClock::now() < deadline, giveUp);
    }
}

// The link's client connecting to a PMS that drops the attempt: stopping
// ends the attempt at once (the service unit allows 20 s to stop; the
// system's own connect would take minutes) and logs no failure.
TEST(ConnectBeforeTest, TheLinkClientStopsInTheMiddleOfAConnect)
{
    UnansweredPort silent;
    TempDir dir;
    TSysOption options(dir / "Option.ini", "");
    TestClock clock(DateTime::FromParts(2025, 3, 14, 10, 15, 1));
    TLogFile log(dir.Path(), options, clock);
    struct NoKeys final : FiasKeyHandler {
        FiasRecord Answer(const FiasRecord& request) override { return request; }
        FiasRecord AnswerBusy(const FiasRecord& request) override { return request; }
    } keys;
    FiasSettings settings;
    settings.Mode = FiasSettings::LinkMode::Client;
    settings.Host = "127.0.0.1";
    settings.Port = silent.Port();
    FiasLinkService service(settings, keys, log, "", {}, clock);
    service.Start();
    std::this_thread::sleep_for(300ms);  // the attempt is under way
    const auto before = SteadyClock::now();
    service.Stop();
    EXPECT_LT(SteadyClock::now() - before, 3s);
    EXPECT_EQ(GbkToUtf8(ReadBytes(log.FileName())).find("FIAS 无法连接"), std::string::npos);
}

} // namespace
