#include "server/RequestListener.h"

#include "config/LogFile.h"
#include "config/SysOption.h"
#include "net/DescriptorLimit.h"
#include "support/TempDir.h"
#include "support/TestClient.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What the test handlers share: the requests they saw, and switches.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> requests;
    std::vector<std::thread::id> threads;  // the thread of each request
    std::atomic<bool> keepOpen{false};
    std::atomic<int> handlersAlive{0};
    std::atomic<int> keepChecks{0};  // how often the listener asked the keep flag
    std::promise<void> release;  // a "block" request waits for it
    std::shared_future<void> released = release.get_future().share();
    std::atomic<TLogFile*> log{nullptr};  // when set, the handler logs (see TestHandler)

    std::vector<std::string> Requests()
    {
        std::lock_guard lock(mutex);
        return requests;
    }
};

// Answers "echo:<request>"; "keep"/"close" set the shared keep flag,
// "throw" raises before answering, "block" waits until released, "silent"
// answers nothing.
class TestHandler final : public TMessageHandler {
public:
    explicit TestHandler(Recorder& r) : r_(r) { ++r_.handlersAlive; }
    ~TestHandler() override { --r_.handlersAlive; }
    void HandleMessage(TConnection& connection, const std::string& request) override
    {
        {
            std::lock_guard lock(r_.mutex);
            r_.requests.push_back(request);
            r_.threads.push_back(std::this_thread::get_id());
        }
        if (request == "keep") r_.keepOpen = true;
        if (request == "close") r_.keepOpen = false;
        if (request == "throw") throw std::runtime_error("handler failed");
        if (request == "block") r_.released.wait();
        if (request == "silent") return;
        if (TLogFile* const log = r_.log) {
            // Logs before and after its answer, and waits for release
            // after sending it.
            log->Write("handling " + request);
            connection.Write("echo:" + request + std::string(1, '\0'));
            r_.released.wait();
            log->Write("answered " + request);
            return;
        }
        connection.Write("echo:" + request + std::string(1, '\0'));
    }

private:
    Recorder& r_;
};

// Lowers this process's soft limit on open descriptors to what it has open
// plus `more`, and can use up what is left; restores both when it goes.
class LoweredDescriptorLimit {
public:
    explicit LoweredDescriptorLimit(std::uint64_t more)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = OpenDescriptors() + more;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~LoweredDescriptorLimit()
    {
        for (const int fd : taken_)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    LoweredDescriptorLimit(const LoweredDescriptorLimit&) = delete;
    LoweredDescriptorLimit& operator=(const LoweredDescriptorLimit&) = delete;

    std::uint64_t Limit() const { return DescriptorLimit(); }
    // Takes every descriptor still free, then gives back the last `left`.
    void UseUpAllBut(std::size_t left)
    {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken_.push_back(fd);
        for (std::size_t i = 0; i < left && !taken_.empty(); ++i) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

class RequestListenerTest : public ::testing::Test {
protected:
    Recorder recorder;
    std::unique_ptr<RequestListener> listener = Make({});
    void SetUp() override { listener->Start(0); }
    std::uint16_t Port() { return listener->Port(); }
    static std::string Nul(std::string_view text) { return std::string(text) + '\0'; }

    // The log lines the listener wrote.
    std::mutex logMutex;
    std::vector<std::string> logLines;
    std::vector<std::string> Log()
    {
        std::lock_guard lock(logMutex);
        return logLines;
    }
    bool Logged(std::string_view text)
    {
        const auto lines = Log();
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(text) != l.npos; });
    }

    std::unique_ptr<RequestListener> Make(ListenerSettings settings)
    {
        return std::make_unique<RequestListener>(
            [this] { return std::make_unique<TestHandler>(recorder); },
            [this] {
                ++recorder.keepChecks;
                return recorder.keepOpen.load();
            },
            std::move(settings), [this](std::string_view line) {
                std::lock_guard lock(logMutex);
                logLines.emplace_back(line);
            });
    }
    // Replaces the listener by one with these settings, started on a free port.
    void Restart(ListenerSettings settings)
    {
        listener.reset();
        listener = Make(std::move(settings));
        listener->Start(0);
    }
    void WaitForActiveConnections(std::size_t count)
    {
        while (listener->ActiveConnections() != count)
            std::this_thread::sleep_for(1ms);
    }
};

} // namespace

TEST_F(RequestListenerTest, TwoRequestsInOnePacketWithKeepConnection)
{
    recorder.keepOpen = true;
    TestClient client(Port());
    client.Send(Nul("first") + Nul("second\r\n"));
    EXPECT_EQ(client.ReadResponse(), "echo:first");
    EXPECT_EQ(client.ReadResponse(), "echo:second\r\n");
    client.Send(Nul("third"));
    EXPECT_EQ(client.ReadResponse(), "echo:third");
    EXPECT_EQ(recorder.Requests(), (std::vector<std::string>{"first", "second\r\n", "third"}));
}

TEST_F(RequestListenerTest, AnUnansweredRequestClosesEvenAKeptConnection)
{
    recorder.keepOpen = true;
    TestClient client(Port());
    client.Send(Nul("first") + Nul("silent") + Nul("after"));
    EXPECT_EQ(client.ReadResponse(), "echo:first");
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_EQ(recorder.Requests(), (std::vector<std::string>{"first", "silent"}));
}

// The handler's log entries are gathered, and written before its answer
// goes out and when the request is done: the PMS never holds an answer
// whose entries are not in the file.
TEST_F(RequestListenerTest, TheRequestsEntriesAreInTheLogBeforeItsAnswerAndWhenItIsDone)
{
    TempDir dir;
    TSysOption options{dir / "Option.ini", ""};
    TestClock clock{DateTime::FromParts(2024, 3, 5, 10, 0, 0)};
    TLogFile log{dir.Path(), options, clock};
    recorder.log = &log;
    TestClient client(Port());
    client.Send(Nul("first"));
    ASSERT_EQ(client.ReadResponse(), "echo:first");
    EXPECT_EQ(ReadBytes(log.FileName()), "2024-03-05 10:00:00 handling first\r\n");
    recorder.release.set_value();
    EXPECT_TRUE(client.ClosedByServer());
    recorder.log = nullptr;
    EXPECT_EQ(ReadBytes(log.FileName()),
              "2024-03-05 10:00:00 handling first\r\n2024-03-05 10:00:00 answered first\r\n");
}

TEST_F(RequestListenerTest, WithoutKeepConnectionOnlyTheFirstRequestIsServed)
{
    TestClient client(Port());
    client.Send(Nul("first") + Nul("second"));
    EXPECT_EQ(client.ReadResponse(), "echo:first");
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_EQ(recorder.Requests(), std::vector<std::string>{"first"});
}

TEST_F(RequestListenerTest, RequestLengthLimit)
{
    {
        TestClient client(Port());
        client.Send(Nul(std::string(RequestListener::MaxRequestLength, 'a')));
        const auto response = client.ReadResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->size(), 5 + RequestListener::MaxRequestLength);
    }
    {
        TestClient client(Port());
        client.Send(Nul(std::string(RequestListener::MaxRequestLength + 1, 'b')));
        EXPECT_TRUE(client.ClosedByServer());
        EXPECT_EQ(client.ReadToEnd(), "");
    }
    EXPECT_EQ(recorder.Requests().size(), 1u);
}

TEST_F(RequestListenerTest, MalformedUtf8ReachesTheHandlerAsEmptyText)
{
    TestClient client(Port());
    client.Send(Nul("\xD7\xA2\xCF\xFA"));  // GBK, not UTF-8
    EXPECT_EQ(client.ReadResponse(), "echo:");
    EXPECT_EQ(recorder.Requests(), std::vector<std::string>{""});
}

TEST_F(RequestListenerTest, PeerClosingBeforeNulGetsNoHandler)
{
    {
        TestClient client(Port());
        client.Send("no terminator");
        client.ShutdownWrite();
        EXPECT_TRUE(client.ClosedByServer());
    }
    EXPECT_TRUE(recorder.Requests().empty());
}

TEST_F(RequestListenerTest, AHandlerErrorEndsOnlyItsOwnConnection)
{
    recorder.keepOpen = true;
    TestClient other(Port());
    other.Send(Nul("before"));
    EXPECT_EQ(other.ReadResponse(), "echo:before");

    TestClient failing(Port());
    failing.Send(Nul("throw") + Nul("never read"));
    EXPECT_TRUE(failing.ClosedByServer());

    other.Send(Nul("after"));
    EXPECT_EQ(other.ReadResponse(), "echo:after");
    TestClient fresh(Port());
    fresh.Send(Nul("fresh"));
    EXPECT_EQ(fresh.ReadResponse(), "echo:fresh");
}

TEST_F(RequestListenerTest, KeepConnectionSetOnOneConnectionAppliesToAnother)
{
    // The switch is read after the response is sent: each step waits until
    // the listener has read it, so that the next request cannot overtake.
    const auto waitForKeepChecks = [this](int n) {
        while (recorder.keepChecks < n)
            std::this_thread::sleep_for(1ms);
    };
    TestClient a(Port());
    a.Send(Nul("keep"));
    EXPECT_EQ(a.ReadResponse(), "echo:keep");
    waitForKeepChecks(1);
    TestClient b(Port());
    b.Send(Nul("one"));
    EXPECT_EQ(b.ReadResponse(), "echo:one");
    waitForKeepChecks(2);
    b.Send(Nul("close"));  // still open: served, and switches it off for all
    EXPECT_EQ(b.ReadResponse(), "echo:close");
    EXPECT_TRUE(b.ClosedByServer());
    a.Send(Nul("two"));
    EXPECT_EQ(a.ReadResponse(), "echo:two");
    EXPECT_TRUE(a.ClosedByServer());
}

TEST_F(RequestListenerTest, ThreadOfAnEndedConnectionServesTheNext)
{
    for (int i = 0; i < 3; ++i) {
        TestClient client(Port());
        client.Send(Nul("one"));
        EXPECT_EQ(client.ReadResponse(), "echo:one");
        EXPECT_TRUE(client.ClosedByServer());
        while (listener->IdleThreads() == 0)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(listener->ActiveConnections(), 0u);
    }
    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.threads.size(), 3u);
    EXPECT_EQ(recorder.threads[1], recorder.threads[0]);
    EXPECT_EQ(recorder.threads[2], recorder.threads[0]);
}

TEST_F(RequestListenerTest, BusyConnectionsNeverMakeAnotherWaitForAThread)
{
    std::vector<std::unique_ptr<TestClient>> busy;
    for (int i = 0; i < 4; ++i) {
        busy.push_back(std::make_unique<TestClient>(Port()));
        busy.back()->Send(Nul("block"));
    }
    while (recorder.handlersAlive < 4)
        std::this_thread::sleep_for(1ms);
    TestClient other(Port());
    other.Send(Nul("other"));
    EXPECT_EQ(other.ReadResponse(), "echo:other");
    recorder.release.set_value();
    for (auto& client : busy)
        EXPECT_EQ(client->ReadResponse(), "echo:block");
    std::lock_guard lock(recorder.mutex);
    std::vector<std::thread::id> distinct = recorder.threads;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 5);
}

TEST_F(RequestListenerTest, SecondListenerOnTheSamePortFailsToStart)
{
    RequestListener second([] { return nullptr; }, [] { return false; });
    EXPECT_THROW(second.Start(Port()), std::system_error);
    EXPECT_FALSE(second.IsListening());
    EXPECT_THROW(second.Start(70000), std::system_error);
}

TEST_F(RequestListenerTest, StopEndsConnectionsWaitingInARead)
{
    const std::uint16_t port = Port();  // asked before Stop, which closes the acceptor
    TestClient idle(port);
    TestClient partial(port);
    partial.Send("half a request");
    while (listener->ActiveConnections() < 2)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(listener->Stop());
    EXPECT_TRUE(idle.ClosedByServer());
    EXPECT_TRUE(partial.ClosedByServer());
    // Nothing listens on the port any more, and nothing was served.
    EXPECT_THROW(TestClient late(port), std::runtime_error);
    EXPECT_TRUE(recorder.Requests().empty());
}

TEST_F(RequestListenerTest, StopReportsABusyHandlerAndTheListenerWaitsForIt)
{
    auto client = std::make_unique<TestClient>(Port());
    client->Send(Nul("block"));
    while (recorder.handlersAlive == 0)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(listener->Stop(50ms));
    EXPECT_EQ(recorder.handlersAlive, 1);

    std::thread releaser([this] {
        std::this_thread::sleep_for(100ms);
        recorder.release.set_value();
    });
    listener.reset();  // must not return while the handler runs
    EXPECT_EQ(recorder.handlersAlive, 0);
    releaser.join();
}

// The bound runs from a request's first byte: a peer that trickles bytes
// without ever sending the NUL is closed, while connections waiting between
// requests (or before their first) are left alone for longer than that.
TEST_F(RequestListenerTest, UnfinishedRequestIsClosedAfterTheTimeoutWhileIdleConnectionsStay)
{
    Restart({.RequestTimeout = 300ms});
    recorder.keepOpen = true;
    TestClient kept(Port());
    kept.Send(Nul("keep"));
    EXPECT_EQ(kept.ReadResponse(), "echo:keep");
    TestClient silent(Port());

    TestClient trickling(Port());
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            trickling.Send("x");
            std::this_thread::sleep_for(20ms);
        }
    });
    EXPECT_TRUE(trickling.ClosedByServer());
    done = true;
    trickle.join();
    EXPECT_EQ(listener->TimedOutConnections(), 1u);
    EXPECT_TRUE(Logged("关闭了1个未在1秒内发完请求或取走应答的连接: 127.0.0.1")) << testing::PrintToString(Log());

    std::this_thread::sleep_for(400ms);  // idle for longer than the bound
    kept.Send(Nul("again"));
    EXPECT_EQ(kept.ReadResponse(), "echo:again");
    silent.Send(Nul("first"));
    EXPECT_EQ(silent.ReadResponse(), "echo:first");
    EXPECT_EQ(recorder.Requests(), (std::vector<std::string>{"keep", "again", "first"}));
}

// The connections at the cap have each sent a request, so none of them
// gives way to the new one.
TEST_F(RequestListenerTest, ConnectionsBeyondTheCapAreClosedAtOnceAndCounted)
{
    Restart({.MaxConnections = 2});
    EXPECT_EQ(listener->ConnectionCap(), 2u);
    recorder.keepOpen = true;
    TestClient a(Port(), 10, "127.0.0.2");
    TestClient b(Port(), 10, "127.0.0.3");
    a.Send(Nul("a"));
    EXPECT_EQ(a.ReadResponse(), "echo:a");
    b.Send(Nul("b"));
    EXPECT_EQ(b.ReadResponse(), "echo:b");
    for (int i = 1; i <= 2; ++i) {
        TestClient refused(Port());
        refused.Send(Nul("never served"));
        EXPECT_TRUE(refused.ClosedByServer());
        EXPECT_EQ(refused.ReadToEnd(), "");
        EXPECT_EQ(listener->RefusedOverCap(), static_cast<std::size_t>(i));
    }
    // Rate-limited: the first refusal is logged at once, the second waits
    // for the interval (or the stop).
    EXPECT_EQ(Log(), std::vector<std::string>{"已达到连接上限(2)或每个地址的连接上限(2)，拒绝了1个连接: 127.0.0.1"});
    EXPECT_EQ(listener->ClosedSilentConnections(), 0u);

    a.Send(Nul("close"));  // switches keeping off: a closes, and b may too
    EXPECT_TRUE(a.ClosedByServer());
    while (listener->ActiveConnections() > 1)
        std::this_thread::sleep_for(1ms);
    TestClient c(Port());
    c.Send(Nul("c"));
    EXPECT_EQ(c.ReadResponse(), "echo:c");

    listener->Stop();
    EXPECT_EQ(Log().back(), "已达到连接上限(2)或每个地址的连接上限(2)，拒绝了1个连接: 127.0.0.1");
    EXPECT_EQ(Log().size(), 2u);
    EXPECT_EQ(recorder.Requests(), (std::vector<std::string>{"a", "b", "close", "c"}));
}

TEST_F(RequestListenerTest, CapStaysBelowTheDescriptorLimit)
{
    Restart({.MaxConnections = std::int64_t{1} << 40});
    EXPECT_LE(listener->ConnectionCap(), DescriptorLimit() - RequestListener::DescriptorReserve);
    EXPECT_TRUE(Logged("改为" + std::to_string(listener->ConnectionCap()))) << testing::PrintToString(Log());
}

// One host cannot take every slot: a connection beyond its address's share
// is closed at once, while other hosts still get in.
TEST_F(RequestListenerTest, AnAddressHoldsNoMoreThanItsShare)
{
    Restart({.MaxConnections = 10, .MaxConnectionsPerAddress = 2});
    EXPECT_EQ(listener->ConnectionCapPerAddress(), 2u);
    recorder.keepOpen = true;
    auto first = std::make_unique<TestClient>(Port());
    first->Send(Nul("busy 1"));
    EXPECT_EQ(first->ReadResponse(), "echo:busy 1");
    TestClient second(Port());
    second.Send(Nul("busy 2"));
    EXPECT_EQ(second.ReadResponse(), "echo:busy 2");

    TestClient third(Port());
    third.Send(Nul("over the share"));
    EXPECT_TRUE(third.ClosedByServer());
    EXPECT_EQ(third.ReadToEnd(), "");
    EXPECT_EQ(listener->RefusedOverCap(), 1u);
    EXPECT_EQ(Log(), std::vector<std::string>{"已达到连接上限(10)或每个地址的连接上限(2)，拒绝了1个连接: 127.0.0.1"});

    TestClient otherHost(Port(), 10, "127.0.0.2");
    otherHost.Send(Nul("other host"));
    EXPECT_EQ(otherHost.ReadResponse(), "echo:other host");

    first.reset();  // a slot of the share frees
    WaitForActiveConnections(2);
    TestClient again(Port());
    again.Send(Nul("again"));
    EXPECT_EQ(again.ReadResponse(), "echo:again");
    EXPECT_EQ(recorder.Requests(), (std::vector<std::string>{"busy 1", "busy 2", "other host", "again"}));
    EXPECT_EQ(listener->ClosedSilentConnections(), 0u);
}

// A host whose share is held by connections that never sent a byte (a PMS
// that leaks them) is not locked out: its oldest silent one makes room,
// and other hosts' silent connections are left alone.
TEST_F(RequestListenerTest, AnAddressAtItsShareMakesRoomByItsOwnOldestSilentConnection)
{
    Restart({.MaxConnections = 10, .MaxConnectionsPerAddress = 2});
    TestClient otherSilent(Port(), 10, "127.0.0.2");
    WaitForActiveConnections(1);
    TestClient oldestLeaked(Port());
    WaitForActiveConnections(2);
    TestClient leaked(Port());
    WaitForActiveConnections(3);

    TestClient newcomer(Port());
    newcomer.Send(Nul("newcomer"));
    EXPECT_EQ(newcomer.ReadResponse(), "echo:newcomer");
    EXPECT_TRUE(oldestLeaked.ClosedByServer());
    EXPECT_EQ(listener->ClosedSilentConnections(), 1u);
    EXPECT_EQ(listener->RefusedOverCap(), 0u);
    EXPECT_EQ(Log(), std::vector<std::string>{"连接已满，为新连接关闭了1个从未发送数据的最早连接: 127.0.0.1"});
    otherSilent.Send(Nul("other host"));
    EXPECT_EQ(otherSilent.ReadResponse(), "echo:other host");
}

// A full listener makes room by closing the oldest connection that has
// never sent a byte; connections that have sent keep their slots, and when
// only those are left the new connection is the one refused.
TEST_F(RequestListenerTest, AtTheCapTheOldestSilentConnectionMakesRoom)
{
    Restart({.MaxConnections = 2});
    recorder.keepOpen = true;
    TestClient oldestSilent(Port(), 10, "127.0.0.2");
    WaitForActiveConnections(1);
    TestClient silent(Port(), 10, "127.0.0.3");
    WaitForActiveConnections(2);

    TestClient newcomer(Port());
    newcomer.Send(Nul("newcomer"));
    EXPECT_EQ(newcomer.ReadResponse(), "echo:newcomer");
    EXPECT_TRUE(oldestSilent.ClosedByServer());
    EXPECT_EQ(listener->ClosedSilentConnections(), 1u);
    EXPECT_EQ(listener->RefusedOverCap(), 0u);
    EXPECT_EQ(Log(), std::vector<std::string>{"连接已满，为新连接关闭了1个从未发送数据的最早连接: 127.0.0.2"});

    silent.Send(Nul("still here"));
    EXPECT_EQ(silent.ReadResponse(), "echo:still here");
    TestClient late(Port(), 10, "127.0.0.4");
    late.Send(Nul("late"));
    EXPECT_TRUE(late.ClosedByServer());
    EXPECT_EQ(late.ReadToEnd(), "");
    EXPECT_EQ(listener->RefusedOverCap(), 1u);
    EXPECT_EQ(listener->ClosedSilentConnections(), 1u);
    EXPECT_EQ(recorder.Requests(), (std::vector<std::string>{"newcomer", "still here"}));
}

// The cap leaves room for what the process already holds: it is counted
// from the descriptors free when the listener starts, not from the limit.
TEST_F(RequestListenerTest, CapFitsTheDescriptorsFreeAtStart)
{
    std::list<FileDescriptor> held;  // what a display, a database, a library hold
    for (int i = 0; i < 100; ++i)
        held.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    LoweredDescriptorLimit lowered(40);
    Restart({});
    const std::uint64_t free = lowered.Limit() - OpenDescriptors();
    EXPECT_GE(listener->ConnectionCap(), 1u);
    EXPECT_LT(listener->ConnectionCap(), free);
    EXPECT_TRUE(Logged("改为" + std::to_string(listener->ConnectionCap()))) << testing::PrintToString(Log());
}

// Without a descriptor to accept on, the waiting connection is accepted on
// the spare one and closed at once, and counted as refused; it never waits
// unaccepted until a descriptor frees.
TEST_F(RequestListenerTest, WithoutAFreeDescriptorAWaitingConnectionIsClosedAtOnce)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers cannot work without a free descriptor: their check of
    // an object of a class with virtual functions goes through a pipe, and
    // without one it reports a fault that is none. The release build runs it.
    GTEST_SKIP() << "runs out of descriptors, which the sanitizers need";
#endif
    LoweredDescriptorLimit lowered(16);
    lowered.UseUpAllBut(1);
    TestClient waiting(Port(), 10);  // takes the last descriptor
    waiting.Send(Nul("never served"));
    EXPECT_TRUE(waiting.ClosedByServer());
    EXPECT_EQ(waiting.ReadToEnd(), "");
    listener->Stop();  // the accept thread, which counts it, has ended
    EXPECT_EQ(listener->RefusedOverCap(), 1u);
    EXPECT_TRUE(recorder.Requests().empty());
}

TEST_F(RequestListenerTest, AllowListAdmitsOnlyListedPeers)
{
    struct Case {
        std::string allowed;
        bool served;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"127.0.0.2", false, {"拒绝了1个不在 AllowedPmsAddresses 中的地址的连接: 127.0.0.1"}},
        {"10.0.0.7, 127.0.0.1;127.0.0.2", true, {}},
        {" 127.0.0.1 ", true, {}},
        {"::ffff:127.0.0.1", true, {}},
        {"127.0.0.1/8", false,
         {"AllowedPmsAddresses 中的\"127.0.0.1/8\"不是有效的 IP 地址，已忽略 (not an IP address: ignored)",
          "AllowedPmsAddresses 中没有有效的地址，所有连接都将被拒绝 (no valid address: every connection is refused)",
          "拒绝了1个不在 AllowedPmsAddresses 中的地址的连接: 127.0.0.1"}},
        {"localhost,127.0.0.1",
         true,
         {"AllowedPmsAddresses 中的\"localhost\"不是有效的 IP 地址，已忽略 (not an IP address: ignored)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allowed);
        {
            std::lock_guard lock(logMutex);
            logLines.clear();
        }
        Restart({.AllowedPeers = c.allowed});
        TestClient client(Port());
        client.Send(Nul("hello"));
        if (c.served) {
            EXPECT_EQ(client.ReadResponse(), "echo:hello");
        } else {
            EXPECT_TRUE(client.ClosedByServer());
            EXPECT_EQ(client.ReadToEnd(), "");
        }
        EXPECT_EQ(listener->RefusedPeers(), c.served ? 0u : 1u);
        listener->Stop();
        EXPECT_EQ(Log(), c.log);
    }
}

TEST_F(RequestListenerTest, ListenAddressSetting)
{
    Restart({.ListenAddress = "127.0.0.1"});
    EXPECT_EQ(listener->Address().to_string(), "127.0.0.1");
    TestClient client(Port());
    client.Send(Nul("hello"));
    EXPECT_EQ(client.ReadResponse(), "echo:hello");

    // Not an address: nothing listens (never every address instead), and
    // the log says why. An address this host does not have fails to bind.
    for (const char* address : {"no-such-address", "192.0.2.1"}) {
        SCOPED_TRACE(address);
        RequestListener bad([] { return nullptr; }, [] { return false; }, {.ListenAddress = address},
                            [this](std::string_view line) {
                                std::lock_guard lock(logMutex);
                                logLines.emplace_back(line);
                            });
        EXPECT_THROW(bad.Start(0), std::system_error);
        EXPECT_FALSE(bad.IsListening());
    }
    EXPECT_EQ(Log(), std::vector<std::string>{
                         "ListenAddress 的值\"no-such-address\"不是有效的 IP 地址，接口监听服务器没有启动"});
}

// A request already in its handler is answered; connections waiting for a
// request (before their first byte, half-way through one, or between two)
// close at once, while that handler still runs.
TEST_F(RequestListenerTest, StopAnswersTheRequestInItsHandlerAndClosesWaitingConnections)
{
    recorder.keepOpen = true;
    TestClient kept(Port());
    kept.Send(Nul("keep"));
    EXPECT_EQ(kept.ReadResponse(), "echo:keep");
    TestClient busy(Port());
    busy.Send(Nul("block") + "half of the next");
    TestClient idle(Port());
    TestClient partial(Port());
    partial.Send("half a request");
    while (recorder.Requests().size() < 2)  // "block" is in its handler
        std::this_thread::sleep_for(1ms);
    WaitForActiveConnections(4);

    auto stopped = std::async(std::launch::async, [this] { return listener->Stop(); });
    EXPECT_TRUE(kept.ClosedByServer());
    EXPECT_TRUE(idle.ClosedByServer());
    EXPECT_TRUE(partial.ClosedByServer());
    EXPECT_EQ(recorder.handlersAlive, 1);  // closed while the handler still runs

    recorder.release.set_value();
    EXPECT_EQ(busy.ReadResponse(), "echo:block");
    EXPECT_TRUE(busy.ClosedByServer());
    EXPECT_TRUE(stopped.get());
    EXPECT_EQ(recorder.Requests(), (std::vector<std::string>{"keep", "block"}));
}
