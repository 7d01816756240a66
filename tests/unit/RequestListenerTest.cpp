#include "host/RequestListener.h"

#include "support/TestClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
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
    std::atomic<int> keepChecks{0};  // times the listener asked keepOpen
    std::atomic<int> handlersAlive{0};
    std::promise<void> release;  // a "block" request waits for it
    std::shared_future<void> released = release.get_future().share();

    std::vector<std::string> Requests()
    {
        std::lock_guard lock(mutex);
        return requests;
    }
};

// Answers "echo:<request>"; "keep"/"close" set the shared keep flag,
// "throw" raises before answering, "block" waits until released.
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
        connection.Write("echo:" + request + std::string(1, '\0'));
    }

private:
    Recorder& r_;
};

class RequestListenerTest : public ::testing::Test {
protected:
    Recorder recorder;
    std::unique_ptr<RequestListener> listener = std::make_unique<RequestListener>(
        [this] { return std::make_unique<TestHandler>(recorder); }, [this] {
            ++recorder.keepChecks;
            return recorder.keepOpen.load();
        });
    void SetUp() override { listener->Start(0); }
    std::uint16_t Port() { return listener->Port(); }
    static std::string Nul(std::string_view text) { return std::string(text) + '\0'; }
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
