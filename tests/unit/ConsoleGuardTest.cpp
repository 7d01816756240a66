// The console as a hostile peer meets it: requests that would cost the
// server memory or time, connections held open, password guessing from one
// address or many, pages of other sites, and the HTTPS it offers.

#include "console/ConsoleServer.h"
#include "console/DeviceToken.h"
#include "console/HostHeader.h"
#include "console/HttpServer.h"
#include "console/LiveLog.h"
#include "console/LoginLimiter.h"
#include "console/RequestMetrics.h"
#include "support/ConsolePage.h"
#include "support/EventStream.h"
#include "support/FakeConsoleBackend.h"
#include "support/RawHttp.h"
#include "support/TempDir.h"
#include "net/DescriptorLimit.h"

#include <sys/resource.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>

#include <fstream>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::size_t LinesHolding(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return Contains(line, part); }));
}

// A form body, its values percent-encoded.
std::string FormBody(std::initializer_list<std::pair<std::string, std::string>> fields)
{
    std::string body;
    for (const auto& [name, value] : fields)
        body += (body.empty() ? "" : "&") + name + "=" + httplib::detail::encode_query_param(value);
    return body;
}

std::string FormPost(const std::string& path, const std::string& body, const std::string& extraHeaders = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

} // namespace

class ConsoleGuardTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeBackend backend{dir.Path()};
    RequestMetrics metrics;
    LiveLog liveLog;
    std::atomic<std::int64_t> minutesLater{0};
    std::unique_ptr<ConsoleServer> server;
    std::vector<std::unique_ptr<RawConnection>> held;

    void Start(HttpLimits limits = {}, ConsoleSettings settings = {})
    {
        server = std::make_unique<ConsoleServer>(
            settings, backend, metrics, liveLog, SystemClock::Instance(),
            [this] { return std::chrono::steady_clock::now() + std::chrono::minutes(minutesLater.load()); }, limits);
        server->Start();
    }

    void SetUp() override { Start(); }

    // Caps small enough to reach: 3 connections from one address, 7 in all.
    void StartWithSmallCaps()
    {
        HttpLimits limits;
        limits.ConnectionsPerAddress = 3;
        limits.Connections = 7;
        server.reset();
        Start(limits);
    }

    // Opens count connections from the address and keeps them open until
    // the test ends; false when one of them could not connect.
    bool Hold(int count, const char* from)
    {
        for (int i = 0; i < count; ++i) {
            held.push_back(std::make_unique<RawConnection>(server->Port(), from));
            if (!held.back()->Connected())
                return false;
        }
        return true;
    }

    bool ConnectionsFallTo(std::size_t count, std::chrono::milliseconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (server->ConnectionsOpen() > count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    httplib::Client Client() const
    {
        httplib::Client client("127.0.0.1", server->Port());
        client.set_read_timeout(10, 0);
        return client;
    }

    std::string LoginToken() { return LoginTokenOf(Client().Get("/login")->body); }

    httplib::Result LogIn(const std::string& password)
    {
        return Client().Post("/login", httplib::Params{{"password", password}, {"login", LoginToken()}});
    }

    std::string SessionCookie()
    {
        const auto response = LogIn(Password);
        EXPECT_TRUE(response && response->status == 303);
        const std::string setCookie = response ? response->get_header_value("Set-Cookie") : std::string();
        return setCookie.substr(0, setCookie.find(';'));
    }
};

// --- What one request may cost ---------------------------------------------

struct HeadCase {
    const char* name;
    std::string request;  // sent whole; a body it announces is never sent
    int status;
};

// Each is answered from its head alone, before any body is read: nothing
// is inflated, nothing read until the peer closes, nothing kept whole.
TEST_F(ConsoleGuardTest, CostlyRequestsAreRefusedFromTheirHead)
{
    std::string manyHeaders = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 100; ++i)
        manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
    const HeadCase cases[] = {
        {"chunked body", "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
        {"gzip body", "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Encoding: gzip\r\nContent-Length: 21\r\n\r\n",
         415},
        {"brotli body on a GET", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Encoding: br\r\nContent-Length: 421\r\n\r\n",
         415},
        {"deflate body", "POST /test/read HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Encoding: deflate\r\n\r\n", 415},
        {"body over the limit", "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 805306368\r\n\r\n", 413},
        {"two lengths", "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"too many header lines", manyHeaders + "\r\n", 431},
        {"request line too long", "GET /" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 414},
        {"header too long", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: " + std::string(64 * 1024, 'a') + "\r\n\r\n", 431},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(server->Port());
        connection.Send(c.request);
        EXPECT_TRUE(connection.ClosedWithin(10s)) << "closed after the refusal, not waiting for a body";
        EXPECT_EQ(connection.Status(), c.status) << connection.Received().substr(0, 200);
    }
    EXPECT_EQ(backend.passwordChecks.load(), 0);
}

// A request line that never ends, or header lines without end, is cut when
// it fills the connection's buffer: the server never holds more.
TEST_F(ConsoleGuardTest, EndlessHeadIsCutAtTheBuffer)
{
    for (const std::string start : {"GET /", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"}) {
        SCOPED_TRACE(start);
        RawConnection connection(server->Port());
        connection.Send(start);
        const std::string line = start.ends_with("\n") ? "X-Filler: " + std::string(1000, 'b') + "\r\n"
                                                       : std::string(1024, 'a');
        // 1 MiB, or until the server has closed: most of it may sit in
        // the socket's buffers, but the server must close.
        for (std::size_t sent = 0; sent < (1u << 20) && connection.Send(line); sent += line.size()) {
        }
        EXPECT_TRUE(connection.ClosedWithin(10s));
        EXPECT_TRUE(connection.Status() == 0 || connection.Status() == 414 || connection.Status() == 431)
            << connection.Received().substr(0, 100);
    }
}

// A POST without Content-Length has no body: what follows is not read as one.
TEST_F(ConsoleGuardTest, BodyWithoutALengthIsNoBody)
{
    RawConnection connection(server->Port());
    connection.Send("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\n\r\n" +
                    FormBody({{"password", Password}, {"login", LoginToken()}}));
    ASSERT_TRUE(connection.ReadUntilClosed(10s));
    EXPECT_EQ(connection.Status(), 403) << "no login token in an empty body";
    EXPECT_EQ(backend.passwordChecks.load(), 0);
}

// --- Connections held open -------------------------------------------------

// Connections are capped per address and in all: a peer that holds its
// share gets no more, and the owner on another address is still served.
TEST_F(ConsoleGuardTest, ConnectionsAreCappedPerAddressAndInAll)
{
    StartWithSmallCaps();
    ASSERT_TRUE(Hold(3, "127.0.0.2"));
    RawConnection fourth(server->Port(), "127.0.0.2");
    EXPECT_TRUE(fourth.ClosedWithin(10s)) << "over the address's cap";
    EXPECT_EQ(fourth.Status(), 0);
    EXPECT_EQ(Client().Get("/")->status, 200) << "another address is served";
    ASSERT_TRUE(ConnectionsFallTo(3, 10s)) << "the client's connection counted closed";

    ASSERT_TRUE(Hold(3, "127.0.0.3"));
    ASSERT_TRUE(Hold(1, "127.0.0.4"));
    RawConnection overAll(server->Port(), "127.0.0.5");
    EXPECT_TRUE(overAll.ClosedWithin(10s)) << "over the cap for all";
    EXPECT_EQ(server->ConnectionsRefused(), 2u);
}

// Every local browser and SSH tunnel comes from 127.0.0.1: there the cap
// per address does not apply, so one of them cannot shut the others out;
// the cap for all still does.
TEST_F(ConsoleGuardTest, TheLoopbackAddressMeetsOnlyTheCapForAll)
{
    StartWithSmallCaps();
    ASSERT_TRUE(Hold(5, "127.0.0.1"));
    RawConnection sixth(server->Port(), "127.0.0.1");
    sixth.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(sixth.ReadUntilClosed(10s));
    EXPECT_EQ(sixth.Status(), 200) << "a sixth connection from 127.0.0.1, over the cap per address";
    EXPECT_EQ(server->ConnectionsRefused(), 0u);
    // The client sees the end of the sixth before the server has counted it
    // closed; the next two must meet a count of five.
    ASSERT_TRUE(ConnectionsFallTo(5, 10s)) << server->ConnectionsOpen();

    ASSERT_TRUE(Hold(2, "127.0.0.1"));
    RawConnection overAll(server->Port(), "127.0.0.1");
    EXPECT_TRUE(overAll.ClosedWithin(10s)) << "over the cap for all";
    EXPECT_EQ(server->ConnectionsRefused(), 1u);
}

TEST(SharedLoopbackTest, OnlyTheLoopbackAddressEveryoneUses)
{
    for (const char* shared : {"127.0.0.1", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(IsSharedLoopback(shared)) << shared;
    for (const char* own : {"127.0.0.2", "192.0.2.1", "::2", "fe80::1", "", "localhost"})
        EXPECT_FALSE(IsSharedLoopback(own)) << own;
}

// Under a low descriptor limit the console takes a small share of the free
// descriptors, whatever its own cap, and leaves the rest to the PMS.
TEST_F(ConsoleGuardTest, ConnectionsStayWithinAShareOfTheFreeDescriptors)
{
    rlimit before{};
    ::getrlimit(RLIMIT_NOFILE, &before);
    rlimit low = before;
    low.rlim_cur = OpenDescriptors() + 32 * 6 + 16;  // a share of 6, whatever Start opens before it looks
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    server.reset();
    Start();
    ::setrlimit(RLIMIT_NOFILE, &before);

    for (int i = 0; i < 6; ++i)
        Hold(1, ("127.0.0." + std::to_string(20 + i)).c_str());
    RawConnection seventh(server->Port(), "127.0.0.30");
    EXPECT_TRUE(seventh.ClosedWithin(10s));
    EXPECT_EQ(server->ConnectionsRefused(), 1u);
}

struct SlowCase {
    const char* name;
    std::string start;  // sent at once
    std::string drip;   // then one byte of it after another
};

// A head or a body that comes slowly is cut at its deadline however
// steadily its bytes trickle in: the idle timeout alone would never end it.
TEST_F(ConsoleGuardTest, SlowHeadsAndBodiesAreCutAtTheirDeadline)
{
    HttpLimits limits;
    limits.HeadTime = 500ms;
    limits.BodyTime = 500ms;
    server.reset();
    Start(limits);
    const SlowCase cases[] = {
        {"nothing sent", "", ""},
        {"slow head", "GET / HTTP/1.1\r\n", std::string(4000, 'a')},
        {"slow body", "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4000\r\n\r\n", std::string(4000, 'a')},
    };
    for (const SlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(server->Port());
        connection.Send(c.start);
        bool closed = false;
        // A byte each 50 ms for up to 200 s: the deadline must come first.
        for (std::size_t i = 0; i < c.drip.size() && !closed; ++i)
            closed = !connection.Send(c.drip.substr(i, 1)) || connection.ClosedWithin(50ms);
        EXPECT_TRUE(closed || connection.ClosedWithin(10s));
        EXPECT_EQ(connection.Status(), 0) << connection.Received();
    }
    EXPECT_EQ(Client().Get("/")->status, 200);
}

// --- Password guessing -----------------------------------------------------

// Parallel wrong logins from one address: each is counted before its hash,
// so no more than the limit are hashed, one at a time; the rest are refused
// at once.
TEST_F(ConsoleGuardTest, ParallelGuessesAreCountedBeforeTheHash)
{
    // Every guess gets a connection: the per-address cap is not what is tried.
    HttpLimits limits;
    limits.Connections = limits.ConnectionsPerAddress = 64;
    server.reset();
    Start(limits);
    std::vector<std::string> tokens;
    for (int i = 0; i < 40; ++i)
        tokens.push_back(LoginToken());
    std::vector<std::future<int>> answers;
    for (const std::string& token : tokens)
        answers.push_back(std::async(std::launch::async, [&, token] {
            const auto response =
                Client().Post("/login", httplib::Params{{"password", "wrong-guess"}, {"login", token}});
            return response ? response->status : 0;
        }));
    int wrong = 0;
    for (auto& answer : answers) {
        const int status = answer.get();
        EXPECT_TRUE(status == 401 || status == 429 || status == 503) << status;
        wrong += status == 401;
    }
    EXPECT_LE(backend.passwordChecks.load(), static_cast<int>(LoginLimiter::MaxFailures));
    EXPECT_EQ(wrong, backend.passwordChecks.load());
    EXPECT_LE(backend.mostAtOnce.load(), static_cast<int>(LoginLimiter::MaxHashing));
}

// Guesses spread over many addresses meet the limit for all.
TEST_F(ConsoleGuardTest, GuessesFromManyAddressesMeetALimitForAll)
{
    std::vector<int> statuses;
    for (std::size_t i = 0; i <= LoginLimiter::MaxFailuresAll; ++i) {
        const std::string source = "127.0.0." + std::to_string(11 + i);
        RawConnection connection(server->Port(), source.c_str());
        connection.Send(FormPost("/login", FormBody({{"password", "wrong-guess"}, {"login", LoginToken()}})));
        connection.ReadUntilClosed(30s);
        statuses.push_back(connection.Status());
    }
    for (std::size_t i = 0; i < LoginLimiter::MaxFailuresAll; ++i)
        EXPECT_EQ(statuses[i], 401) << i;
    EXPECT_EQ(statuses.back(), 429);
    EXPECT_EQ(backend.passwordChecks.load(), static_cast<int>(LoginLimiter::MaxFailuresAll));
}

// A browser that has logged in before carries a device token: its logins
// count under that token alone, so guesses from many addresses that have
// spent the budget for all, or from its own address, do not lock it out. A
// browser without one, or with a token altered or of an earlier password,
// meets the limits as before.
TEST_F(ConsoleGuardTest, ABrowserThatLoggedInBeforeIsNotLockedOutByOthersGuesses)
{
    const auto first = LogIn(Password);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 303);
    const std::string device = SetCookieOf(first->headers, ConsoleServer::DeviceCookieName);
    ASSERT_FALSE(device.empty()) << "a login gives a device token";
    EXPECT_NE(first->get_header_value("Set-Cookie").find("lockgate_session="), std::string::npos)
        << "the session's cookie comes first";

    const auto guessFrom = [&](const std::string& source, const std::string& cookie) {
        RawConnection connection(server->Port(), source.c_str());
        const std::string header = cookie.empty() ? std::string() : "Cookie: " + cookie + "\r\n";
        connection.Send(FormPost("/login", FormBody({{"password", "wrong-guess"}, {"login", LoginToken()}}), header));
        connection.ReadUntilClosed(30s);
        return connection.Status();
    };
    // The budget for all, spent from four addresses; and the owner's own
    // address at its limit.
    for (std::size_t i = 0; i < LoginLimiter::MaxFailuresAll; ++i)
        ASSERT_EQ(guessFrom("127.0.0." + std::to_string(2 + i % 4), ""), 401) << i;
    std::string altered = device;
    altered.back() = altered.back() == '0' ? '1' : '0';
    const std::pair<std::string, int> cases[] = {
        {"", 429},
        {altered, 429},
        {"lockgate_device=" + std::string(32, '0') + "." + std::string(64, '0'), 429},
    };
    for (const auto& [cookie, status] : cases)
        EXPECT_EQ(guessFrom("127.0.0.1", cookie), status) << cookie;

    const auto owner = Client().Post("/login", {{"Cookie", device}},
                                     httplib::Params{{"password", Password}, {"login", LoginToken()}});
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->status, 303) << "the browser known from before logs in";

    // Its own wrong guesses still meet the limit of one key.
    for (std::size_t i = 0; i < LoginLimiter::MaxFailures; ++i)
        EXPECT_EQ(guessFrom("127.0.0.1", device), 401) << i;
    EXPECT_EQ(guessFrom("127.0.0.1", device), 429);
}

// A password stored by another program (lockgated --set-admin-password,
// the window) counts from the next login on, without a restart: the new
// one is taken, the old one refused, and the sessions and device tokens
// opened with the old one end.
TEST_F(ConsoleGuardTest, APasswordStoredElsewhereCountsFromTheNextLogin)
{
    const auto before = LogIn(Password);
    ASSERT_TRUE(before);
    const std::string session = SetCookieOf(before->headers, ConsoleServer::CookieName);
    const std::string device = SetCookieOf(before->headers, ConsoleServer::DeviceCookieName);
    ASSERT_EQ(Client().Get("/log", {{"Cookie", session}})->status, 200);

    const std::string next = "另一个程序 set 2026";
    TSysOption elsewhere(dir.Path() / "Option.ini", "");
    elsewhere.Load();
    elsewhere.ChangePassword(next);

    const auto oldSession = Client().Get("/log", {{"Cookie", session}});
    ASSERT_TRUE(oldSession);
    EXPECT_EQ(oldSession->status, 303) << "the session of the old password ended";
    EXPECT_EQ(LogIn(Password)->status, 401);
    const auto after = LogIn(next);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 303);
    EXPECT_EQ(Client().Get("/log", {{"Cookie", SetCookieOf(after->headers, ConsoleServer::CookieName)}})->status, 200);

    // The old device token is no longer known: it meets the limit for all
    // (spent with the old password's failure above).
    for (std::size_t i = 0; i < LoginLimiter::MaxFailuresAll - 1; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i % 4);
        RawConnection connection(server->Port(), source.c_str());
        connection.Send(FormPost("/login", FormBody({{"password", "wrong-guess"}, {"login", LoginToken()}})));
        connection.ReadUntilClosed(30s);
        ASSERT_EQ(connection.Status(), 401) << i;
    }
    EXPECT_EQ(Client().Post("/login", {{"Cookie", device}}, httplib::Params{{"password", next}, {"login", LoginToken()}})
                  ->status,
              429);
}

// A page of any site can make a browser post to the console, but cannot
// read the login page: without its token a post is refused before it
// counts, so it cannot lock the administrator out.
TEST_F(ConsoleGuardTest, BlindCrossSitePostsDoNotCount)
{
    for (const char* token : {static_cast<const char*>(""), "0123abcd.5.deadbeef", static_cast<const char*>(nullptr)}) {
        for (std::size_t i = 0; i <= LoginLimiter::MaxFailures; ++i) {
            httplib::Params params{{"password", "wrong-guess"}};
            if (token)
                params.emplace("login", token);
            const auto response = Client().Post("/login", {{"Origin", "http://evil.test"}}, params);
            ASSERT_TRUE(response);
            EXPECT_EQ(response->status, 403);
        }
    }
    // A token of an earlier run, or one altered, is no token either.
    std::string altered = LoginToken();
    altered.back() = altered.back() == '0' ? '1' : '0';
    EXPECT_EQ(Client().Post("/login", httplib::Params{{"password", Password}, {"login", altered}})->status, 403);
    EXPECT_EQ(backend.passwordChecks.load(), 0);
    EXPECT_EQ(LogIn(Password)->status, 303);
}

// Refused logins are counted into one line per interval, not one each.
TEST_F(ConsoleGuardTest, RefusedLoginsAreLoggedCounted)
{
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Client().Post("/login", httplib::Params{{"password", "x"}})->status, 403);
    EXPECT_EQ(LinesHolding(backend.Logged(), "拒绝了"), 1u) << "the first at once";
    server->Stop();
    const std::vector<std::string> logged = backend.Logged();
    EXPECT_EQ(LinesHolding(logged, "拒绝了"), 2u) << "the rest together";
    EXPECT_TRUE(Contains(logged.back(), "拒绝了 49 次登录尝试")) << logged.back();
}

TEST(LoginLimiterTest, AnIpv6Slash64IsOneAddress)
{
    const std::pair<const char*, const char*> same[] = {
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"fe80::1", "fe80::2"},
    };
    for (const auto& [a, b] : same)
        EXPECT_EQ(AddressKey(a), AddressKey(b)) << a << " " << b;
    const std::pair<const char*, const char*> different[] = {
        {"2001:db8:1:2::1", "2001:db8:1:3::1"},
        {"192.0.2.7", "192.0.2.8"},
        {"127.0.0.1", "127.0.0.11"},
    };
    for (const auto& [a, b] : different)
        EXPECT_NE(AddressKey(a), AddressKey(b)) << a << " " << b;

    LoginLimiter limiter;
    const auto now = LoginLimiter::Clock::now();
    for (std::size_t i = 0; i < LoginLimiter::MaxFailures; ++i) {
        const std::string peer = "2001:db8:1:2::" + std::to_string(i + 1);
        ASSERT_EQ(limiter.Begin(AddressKey(peer), now), LoginLimiter::Verdict::Go);
        limiter.Finish(AddressKey(peer), false);
    }
    EXPECT_EQ(limiter.Begin(AddressKey("2001:db8:1:2::99"), now), LoginLimiter::Verdict::AddressLimited);
    EXPECT_EQ(limiter.Begin(AddressKey("2001:db8:1:3::1"), now), LoginLimiter::Verdict::Go);
}

// A device token is taken only as it was made, under the stamp of the
// password it was made with.
TEST(DeviceTokenTest, TakenOnlyAsMadeUnderItsPassword)
{
    const std::string stamp = "stamp-1";
    const std::string made = DeviceToken::Make(stamp);
    const std::string nonce = made.substr(0, made.find('.'));
    ASSERT_EQ(DeviceToken::NonceOf(made, stamp), nonce);
    EXPECT_NE(DeviceToken::Make(stamp), made) << "each token its own nonce";

    std::string tagAltered = made;
    tagAltered.back() = tagAltered.back() == '0' ? '1' : '0';
    std::string nonceAltered = made;
    nonceAltered.front() = nonceAltered.front() == '0' ? '1' : '0';
    struct Refused {
        const char* name;
        std::string token;
        std::string stamp;
    };
    const Refused cases[] = {
        {"another password", made, "stamp-2"},
        {"tag altered", tagAltered, stamp},
        {"nonce altered", nonceAltered, stamp},
        {"empty", "", stamp},
        {"no tag", nonce + ".", stamp},
        {"more after the tag", made + "0", stamp},
        {"zeros", std::string(32, '0') + "." + std::string(64, '0'), stamp},
    };
    for (const Refused& c : cases)
        EXPECT_FALSE(DeviceToken::NonceOf(c.token, c.stamp)) << c.name;

    // The whole stamp counts, however long.
    const std::string longStamp(100, 'f');
    EXPECT_FALSE(DeviceToken::NonceOf(DeviceToken::Make(longStamp), longStamp + "0"));
}

// A known browser's attempts count under its key only: not against the
// budget for all, and not stopped by it.
TEST(LoginLimiterTest, AKnownBrowserCountsApartFromTheBudgetForAll)
{
    LoginLimiter limiter;
    const auto now = LoginLimiter::Clock::now();
    for (std::size_t i = 0; i < LoginLimiter::MaxFailuresAll; ++i) {
        const std::string peer = "p" + std::to_string(i);
        ASSERT_EQ(limiter.Begin(peer, now), LoginLimiter::Verdict::Go) << i;
        limiter.Finish(peer, false);
    }
    EXPECT_EQ(limiter.Begin("p-new", now), LoginLimiter::Verdict::AllLimited);
    for (std::size_t i = 0; i < LoginLimiter::MaxFailures; ++i) {
        ASSERT_EQ(limiter.Begin("device", now, true), LoginLimiter::Verdict::Go) << i;
        limiter.Finish("device", false, true);
    }
    EXPECT_EQ(limiter.Begin("device", now, true), LoginLimiter::Verdict::AddressLimited);
    EXPECT_EQ(limiter.Begin("other device", now, true), LoginLimiter::Verdict::Go);
    limiter.Finish("other device", true, true);
    EXPECT_EQ(limiter.Begin("p-new", now), LoginLimiter::Verdict::AllLimited)
        << "a known browser's right password gives back nothing of the budget for all";

    LoginLimiter fresh;
    for (std::size_t i = 0; i < LoginLimiter::MaxFailuresAll; ++i) {
        const std::string device = "d" + std::to_string(i);
        ASSERT_EQ(fresh.Begin(device, now, true), LoginLimiter::Verdict::Go) << i;
        fresh.Finish(device, false, true);
    }
    EXPECT_EQ(fresh.Begin("p", now), LoginLimiter::Verdict::Go) << "known browsers' failures spend no budget for all";
}

TEST(LoginLimiterTest, HashesOneAtATimeAndARightPasswordGivesItsAttemptBack)
{
    LoginLimiter limiter;
    const auto now = LoginLimiter::Clock::now();
    ASSERT_EQ(limiter.Begin("a", now), LoginLimiter::Verdict::Go);
    EXPECT_EQ(limiter.Begin("b", now), LoginLimiter::Verdict::Busy) << "while a's hash runs";
    limiter.Finish("a", true);
    for (std::size_t i = 0; i < LoginLimiter::MaxFailuresAll; ++i) {
        const std::string peer = "p" + std::to_string(i);
        ASSERT_EQ(limiter.Begin(peer, now), LoginLimiter::Verdict::Go) << i;
        limiter.Finish(peer, false);
    }
    EXPECT_EQ(limiter.Begin("new", now), LoginLimiter::Verdict::AllLimited);
    EXPECT_EQ(limiter.Begin("new", now + LoginLimiter::Window), LoginLimiter::Verdict::Go) << "the window passed";
}

// --- Other sites' pages ----------------------------------------------------

struct HostCase {
    std::string host;
    bool allowed;
};

TEST(ConsoleHostTest, OnlyThisServersNamesAreHosts)
{
    const std::vector<std::string> names{"192.0.2.10", "10.1.2.3", "Console.Hotel.Example"};
    const HostCase cases[] = {
        {"127.0.0.1", true},          {"127.0.0.1:8080", true},     {"127.1.2.3:1", true},
        {"localhost", true},          {"LOCALHOST:80", true},       {"[::1]:8080", true},
        {"[::1]", true},              {"192.0.2.10:443", true},     {"10.1.2.3", true},
        {"console.hotel.example", true}, {"console.hotel.example:8443", true},
        {"evil.test", false},         {"evil.test:8080", false},    {"", false},
        {"127.0.0.1:port", false},    {"[::1", false},              {"::1", false},
        {"localhost.evil.test", false}, {"192.0.2.11", false},      {"127.0.0.1:99999999", false},
        {"[2001:db8::1]:80", false},  {std::string("[::1\0@evil]", 11), false}, {std::string("127.0.0.1\0.evil", 15), false},
        {"127.0.0.1 evil", false},
    };
    for (const HostCase& c : cases)
        EXPECT_EQ(IsConsoleHost(c.host, names), c.allowed) << c.host;
}

// DNS rebinding: a page whose own name now points at the console's address
// sends its name as Host. It reads nothing and posts nothing.
TEST_F(ConsoleGuardTest, RequestsForAnotherHostAre421)
{
    for (const char* path : {"/", "/metrics", "/healthz", "/login", "/log"}) {
        SCOPED_TRACE(path);
        const auto response = Client().Get(path, {{"Host", "evil.test:" + std::to_string(server->Port())}});
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 421);
        EXPECT_FALSE(Contains(response->body, "Client.db"));
    }
    const auto post = Client().Post("/login", {{"Host", "evil.test"}},
                                    httplib::Params{{"password", "x"}, {"login", LoginToken()}});
    EXPECT_EQ(post->status, 421);
    EXPECT_EQ(backend.passwordChecks.load(), 0);
    EXPECT_EQ(Client().Get("/", {{"Host", "localhost:" + std::to_string(server->Port())}})->status, 200);
    const std::string noHost = RawExchange(server->Port(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(noHost.starts_with("HTTP/1.1 421")) << noHost.substr(0, 40);

    // The name the desks use, when set.
    ConsoleSettings named;
    named.HostName = "console.hotel.lan";
    server.reset();
    Start({}, named);
    EXPECT_EQ(Client().Get("/", {{"Host", "Console.Hotel.Lan:" + std::to_string(server->Port())}})->status, 200);
    EXPECT_EQ(Client().Get("/", {{"Host", "evil.test"}})->status, 421);
}

// --- Sessions --------------------------------------------------------------

// A page left open refreshes itself and follows the live log; neither
// keeps its session alive, and no session outlives its absolute limit.
TEST_F(ConsoleGuardTest, PagesLeftOpenDoNotKeepTheirSession)
{
    const std::string cookie = SessionCookie();
    minutesLater = 20;
    EXPECT_TRUE(Contains(Client().Get("/?auto=1", {{"Cookie", cookie}})->body, "id=\"logout\""));
    EXPECT_EQ(Client().Get("/healthz", {{"Cookie", cookie}})->status, 200);
    {
        httplib::Client client = Client();
        EventStream stream(client, "/events/log", {{"Cookie", cookie}}, ": lockgate");
        ASSERT_TRUE(stream.Ended(10s));
    }
    minutesLater = 31;
    EXPECT_EQ(Client().Get("/log", {{"Cookie", cookie}})->status, 303) << "idle since the login";

    const std::string used = SessionCookie();  // logged in at minute 31
    const auto limit = std::chrono::duration_cast<std::chrono::minutes>(SessionStore::AbsoluteLimit).count();
    for (std::int64_t minute = 31 + 20; minute < 31 + limit; minute += 20) {
        minutesLater = minute;
        ASSERT_EQ(Client().Get("/log", {{"Cookie", used}})->status, 200) << minute;
    }
    minutesLater = 31 + limit;
    EXPECT_EQ(Client().Get("/log", {{"Cookie", used}})->status, 303) << "in use, but past the absolute limit";
}

// Secrets only from a form's body: a query ends up in history and logs.
TEST_F(ConsoleGuardTest, TokensAndPasswordsInTheQueryAreIgnored)
{
    const std::string cookie = SessionCookie();
    const std::string csrf = CsrfTokenOf(Client().Get("/log", {{"Cookie", cookie}})->body);
    ASSERT_EQ(csrf.size(), 64u);
    EXPECT_EQ(Client().Post("/logout?csrf=" + csrf, {{"Cookie", cookie}}, httplib::Params{})->status, 403);
    EXPECT_EQ(Client().Post("/test/read?csrf=" + csrf, {{"Cookie", cookie}}, httplib::Params{})->status, 403);

    const std::string token = LoginToken();
    const auto login = Client().Post("/login?password=" + httplib::detail::encode_query_param(Password),
                                     httplib::Params{{"login", token}});
    EXPECT_EQ(login->status, 401);
    EXPECT_EQ(Client().Post("/login?login=" + LoginToken(), httplib::Params{{"password", Password}})->status, 403);
}

// --- The log page ----------------------------------------------------------

// Thousands of long malformed requests in the day's log make a page of
// bounded size; the lines before are a link away.
TEST_F(ConsoleGuardTest, LogPageIsBounded)
{
    const std::string day = SystemClock::Instance().Now().ToString();
    const std::string file = day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2) + ".LOG";
    {
        std::ofstream log(dir / file, std::ios::binary);
        for (int i = 0; i < 2100; ++i)
            log << "2026-03-14 08:00:00 line " << i << " " << std::string(16 * 1024, '&') << "\r\n";
    }
    const std::string cookie = SessionCookie();
    const auto page = Client().Get("/log", {{"Cookie", cookie}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_LT(page->body.size(), 5 * ConsoleServer::MaxDayLogBytes + 64 * 1024) << "escaped, & takes five bytes";
    EXPECT_TRUE(Contains(page->body, "line 2099 ")) << "the newest line";
    EXPECT_TRUE(Contains(page->body, "已截断"));
    EXPECT_TRUE(Contains(page->body, "id=\"log-earlier\""));
    const std::string skip = HiddenFieldOf(page->body.substr(page->body.find("id=\"log-earlier\"") - 400), "skip");
    ASSERT_FALSE(skip.empty());
    const auto earlier = Client().Get("/log?skip=" + skip, {{"Cookie", cookie}});
    EXPECT_TRUE(Contains(earlier->body, "line " + std::to_string(2099 - std::stoi(skip)) + " "));
    EXPECT_FALSE(Contains(earlier->body, "line 2099 "));
    EXPECT_TRUE(Contains(earlier->body, "id=\"log-later\""));
}

// --- HTTPS -----------------------------------------------------------------

class ConsoleHttpsTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeBackend backend{dir.Path()};
    RequestMetrics metrics;
    LiveLog liveLog;
    ConsoleSettings settings;

    void SetUp() override
    {
        settings.Certificate = dir / "console.crt";
        settings.PrivateKey = dir / "console.key";
    }

    // Whether a TLS client offering only these suites (TLS 1.2) gets a
    // handshake done.
    static bool Handshakes(std::uint16_t port, const char* suites)
    {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_security_level(context, 0);
        const bool set = SSL_CTX_set_cipher_list(context, suites) == 1;
        SSL* ssl = SSL_new(context);
        bool done = false;
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (set && ::connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            SSL_set_fd(ssl, socket);
            done = SSL_connect(ssl) == 1;
        }
        ::close(socket);
        SSL_free(ssl);
        SSL_CTX_free(context);
        return done;
    }
};

TEST_F(ConsoleHttpsTest, OnlyForwardSecretAeadSuitesAreOffered)
{
    struct Case {
        const char* name;
        bool rsa;
        const char* suites;
        bool accepted;
    };
    const Case cases[] = {
        {"static RSA", true, "AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA", false},
        {"CBC with SHA-1, RSA key", true, "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA", false},
        {"CBC with SHA-1, EC key", false, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA", false},
        {"CBC with SHA-256", false, "ECDHE-ECDSA-AES128-SHA256", false},
        {"ECDHE-RSA with GCM", true, "ECDHE-RSA-AES128-GCM-SHA256", true},
        {"ECDHE-ECDSA with GCM", false, "ECDHE-ECDSA-AES256-GCM-SHA384", true},
        {"ECDHE-ECDSA with ChaCha20", false, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSelfSignedCertificate(settings.Certificate, settings.PrivateKey, c.rsa);
        ConsoleServer server(settings, backend, metrics, liveLog);
        server.Start();
        EXPECT_EQ(Handshakes(server.Port(), c.suites), c.accepted);
    }
}

// A private key that others may read is refused at start, with what to do.
TEST_F(ConsoleHttpsTest, KeyOthersCanReadIsRefused)
{
    WriteSelfSignedCertificate(settings.Certificate, settings.PrivateKey);
    for (const auto perms : {std::filesystem::perms::others_read, std::filesystem::perms::group_read}) {
        std::filesystem::permissions(settings.PrivateKey, std::filesystem::perms::owner_read | perms);
        ConsoleServer server(settings, backend, metrics, liveLog);
        try {
            server.Start();
            ADD_FAILURE() << "started";
        } catch (const ConsoleNotStarted& e) {
            EXPECT_TRUE(Contains(e.what(), "console.key")) << e.what();
            EXPECT_TRUE(Contains(e.what(), "chmod 600")) << e.what();
        }
    }
}

// The TLS handshake has the head's deadline: a client that trickles its
// hello is cut.
TEST_F(ConsoleHttpsTest, SlowHandshakeIsCut)
{
    WriteSelfSignedCertificate(settings.Certificate, settings.PrivateKey);
    HttpLimits limits;
    limits.HeadTime = 500ms;
    ConsoleServer server(settings, backend, metrics, liveLog, SystemClock::Instance(),
                         [] { return std::chrono::steady_clock::now(); }, limits);
    server.Start();
    RawConnection connection(server.Port());
    // A handshake record announcing 16 KiB, then its bytes one by one.
    connection.Send(std::string("\x16\x03\x01\x40\x00", 5));
    bool closed = false;
    for (int i = 0; i < 4000 && !closed; ++i)
        closed = !connection.Send("a") || connection.ClosedWithin(50ms);
    EXPECT_TRUE(closed || connection.ClosedWithin(10s));
}
