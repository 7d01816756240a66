/*
 * Runs a real console server on loopback and checks it from outside through HTTP: status codes,
 * headers, page text, lines logged by the backend and calls recorded by the door lock driver. The
 * base fixture starts a server on a fake backend with a clock that tests move through
 * minutesLater. Derived fixtures log in first, keep the session cookie with its CSRF token, and
 * add a filled record store or helpers that post encoder operations and password changes. A
 * request that changes state needs the cookie and the token of the same session, so the login has
 * to come first. The start and TLS tests build their own server because they need other settings
 * or expect Start to throw.
 */
#include "config/LogFile.h"
#include "config/PasswordHash.h"
#include "config/SysOption.h"
#include "console/ConsoleBackend.h"
#include "console/ConsoleServer.h"
#include "console/LiveLog.h"
#include "console/MeteredHandler.h"
#include "console/RequestMetrics.h"
#include "service/Administration.h"
#include "support/ClientDb.h"
#include "support/ConsolePage.h"
#include "support/EventStream.h"
#include "support/FakeConsoleBackend.h"
#include "support/RecordingDoorlock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <ranges>
#include <map>
#include <mutex>
#include <sstream>

using namespace std::chrono_literals;

namespace {

// Answers every request with the result code its text asks for.
class EchoResultHandler final : public TMessageHandler {
public:
    // The words are looked for anywhere in the text, "fail" before "silent". A text with "silent"
    // gets no answer at all, which is how the metrics test produces an unanswered request.
    void HandleMessage(TConnection& connection, const std::string& text) override
    {
        if (text.find("fail") != std::string::npos)
            connection.Write("<DoorResponse><ResultCode>500</ResultCode></DoorResponse>");
        else if (text.find("silent") == std::string::npos)
            connection.Write("<DoorResponse><ResultCode>200</ResultCode></DoorResponse>");
    }
};

class NullConnection final : public TConnection {
public:
    // Drops the answer, because the metrics test looks at what the metered wrapper counted and not
    // at the reply.
    void Write(std::string_view) override {}
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Counts matches that do not overlap, since each search resumes behind the last match: "aa" in
// "aaaa" gives 2. The part must not be empty, or the search would find the same place again and
// never end.
std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The body rows of the table with this id on a page.
std::size_t RowsOf(const std::string& page, const std::string& tableId)
{
    // The closing quote after the id keeps one table id from matching another that merely starts
    // with it. A page without the table gives 0, the same as an empty table, so a 0 alone does not
    // prove that the table is there.
    const std::size_t start = page.find("<table class=\"rows\" id=\"" + tableId + "\"");
    if (start == std::string::npos)
        return 0;
    const std::size_t end = page.find("</table>", start);
    // A row counts when its first cell follows the row tag directly, so a header row that begins
    // with another kind of cell is left out.
    return CountOf(page.substr(start, end - start), "<tr><td>");
}

// The samples of a Prometheus text, "name{labels}" to value; every
// non-comment line must be a sample.
std::map<std::string, double> ParseMetrics(const std::string& text)
{
    std::map<std::string, double> samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.starts_with("# HELP ") || line.starts_with("# TYPE "))
            continue;
        // The value stands behind the last space; searching from the end keeps spaces inside label
        // values in the name.
        const std::size_t space = line.rfind(' ');
        // A helper that returns a value cannot use the ASSERT macros, so the failure is recorded
        // here and the line is then skipped by hand.
        EXPECT_NE(space, std::string::npos) << line;
        if (space == std::string::npos)
            continue;
        const std::string value = line.substr(space + 1);
        // A value that is no number makes stod throw, which fails the test. A sample name that
        // comes twice keeps its last value.
        samples[line.substr(0, space)] = value == "+Inf" ? INFINITY : std::stod(value);
    }
    return samples;
}

} // namespace

// The order of the members matters: the backend is built from the directory's path, and the server
// comes last so that it is destroyed first, before the backend, metrics, live log and clock offset
// it was given.
class ConsoleServerTest : public ::testing::Test {
protected:
    TempDir dir;
    FakeBackend backend{dir.Path()};
    RequestMetrics metrics;
    LiveLog liveLog;
    // An offset from real time, not a step: a test sets the total, such as 29 and then 58. It is
    // atomic because the test writes it while the running server may read the clock on another
    // thread.
    std::atomic<std::int64_t> minutesLater{0};
    std::unique_ptr<ConsoleServer> server;

    void SetUp() override
    {
        ConsoleSettings settings;
        // The clock is real steady time plus the offset, so a few real milliseconds always come on
        // top. Tests therefore must not depend on a limit being met to the exact moment from
        // below.
        server = std::make_unique<ConsoleServer>(settings, backend, metrics, liveLog, SystemClock::Instance(), [this] {
            return std::chrono::steady_clock::now() + std::chrono::minutes(minutesLater.load());
        });
        server->Start();
    }

    // Makes a new client for each call, on the port the server reports after Start. The client
    // keeps no cookies, so a request is anonymous unless the test passes the Cookie header itself.
    // The read timeout turns a hanging request into an empty result.
    httplib::Client Client() const
    {
        httplib::Client client("127.0.0.1", server->Port());
        client.set_read_timeout(5, 0);
        return client;
    }

    // A login as the login page posts it, with the page's token.
    httplib::Result LogIn(const std::string& password)
    {
        // The token is fetched afresh for each login. Neither request carries a cookie, so the
        // token in the form is the one thing passed from the page to the post.
        const std::string token = LoginTokenOf(Client().Get("/login")->body);
        EXPECT_FALSE(token.empty());
        return Client().Post("/login", httplib::Params{{"password", password}, {"login", token}});
    }

    // The session cookie ("lockgate_session=...") of a successful login.
    std::string SessionCookie()
    {
        // On a failed request the test is marked as failed and an empty cookie is returned, so the
        // caller goes on as if not logged in.
        const auto response = LogIn(Password);
        EXPECT_TRUE(response);
        if (!response)
            return {};
        EXPECT_EQ(response->status, 303);
        const std::string setCookie = response->get_header_value("Set-Cookie");
        // Cuts off the attributes, such as Path and HttpOnly, because a Cookie header sends back
        // just the name and value. Without a Set-Cookie header the result is empty.
        return setCookie.substr(0, setCookie.find(';'));
    }
};

// An empty location is a real check: a missing header reads as an empty string, so such a route
// must answer without a Location header.
struct RouteCase {
    const char* path;
    int statusWithoutLogin;
    const char* location;  // of a redirect
};

// From a loopback peer, the status and monitoring need no login; the rest
// sends a browser to the login page, or answers 401 where a page makes no
// sense.
TEST_F(ConsoleServerTest, WhatNeedsALogin)
{
    const RouteCase cases[] = {
        {"/", 200, ""},           {"/healthz", 200, ""},        {"/metrics", 200, ""},
        {"/login", 200, ""},      {"/assets/console.css", 200, ""}, {"/assets/console.js", 200, ""},
        {"/log", 303, "/login"},  {"/log?day=20260101", 303, "/login"}, {"/events/log", 401, ""},
        {"/records", 303, "/login"}, {"/test", 303, "/login"}, {"/settings", 303, "/login"}, {"/records?room=0801&page=2", 303, "/login"},
        {"/no-such-page", 404, ""},
    };
    // The login is made before the loop but its cookie is not sent there, so the table also shows
    // that a login from the same address opens nothing for requests without the cookie.
    const std::string cookie = SessionCookie();
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.path);
        const auto anonymous = Client().Get(c.path);
        ASSERT_TRUE(anonymous);
        EXPECT_EQ(anonymous->status, c.statusWithoutLogin);
        EXPECT_EQ(anonymous->get_header_value("Location"), c.location);
        EXPECT_EQ(anonymous->get_header_value("X-Frame-Options"), "DENY");
    }
    // The same path gave 303 in the table, so the 200 here comes from the cookie.
    const auto page = Client().Get("/log", {{"Cookie", cookie}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(Contains(page->body, "实时信息"));
}

TEST_F(ConsoleServerTest, StatusPageShowsTheServer)
{
    const auto page = Client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // The page is asked for without a cookie, so what is listed here is visible before any login.
    for (const char* part : {"127.0.0.1:8886", "9.8.7", "已连接", "name=\"viewport\"", "/assets/console.css"})
        EXPECT_TRUE(Contains(page->body, part)) << part;
    EXPECT_FALSE(Contains(page->body, "http://")) << "no external resources";
    EXPECT_FALSE(Contains(page->body, "https://")) << "no external resources";
}

TEST_F(ConsoleServerTest, RightPasswordGivesASessionCookie)
{
    const auto response = LogIn(Password);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 303);
    EXPECT_EQ(response->get_header_value("Location"), "/log");
    const std::string cookie = response->get_header_value("Set-Cookie");
    EXPECT_TRUE(cookie.starts_with("lockgate_session="));
    // The prefix has 17 characters and 32 bytes make 64 hex digits, so the first semicolon must
    // stand at position 81.
    EXPECT_EQ(cookie.find(';'), std::string("lockgate_session=").size() + 64) << "a 32-byte token in hex";
    for (const char* flag : {"; HttpOnly", "; SameSite=Strict", "; Path=/"})
        EXPECT_TRUE(Contains(cookie, flag)) << flag;
    EXPECT_FALSE(Contains(cookie, "Secure")) << "plain HTTP on loopback";

    const std::vector<std::string> logged = backend.Logged();
    // One login makes exactly one log line: fetching the login page before it must not log
    // anything. The count is asserted because the first line is read next.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(Contains(logged[0], "127.0.0.1")) << logged[0];
    EXPECT_TRUE(Contains(logged[0], "登录成功")) << logged[0];
}

TEST_F(ConsoleServerTest, PasswordIsTrimmedAsTheWindowTrimsIt)
{
    // Blanks of both kinds are tried, spaces in front and a tab behind.
    const auto response = LogIn(std::string("  ") + Password + "\t");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 303);
}

TEST_F(ConsoleServerTest, WrongPasswordIsRefusedAndLoggedWithoutThePassword)
{
    const auto response = LogIn("wrong-guess");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401);
    EXPECT_TRUE(response->get_header_value("Set-Cookie").empty());
    EXPECT_TRUE(Contains(response->body, "密码错误"));
    // The guess must not come back in the page, for instance as the value of the password field.
    EXPECT_FALSE(Contains(response->body, "wrong-guess"));

    const std::vector<std::string> logged = backend.Logged();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(Contains(logged[0], "127.0.0.1")) << logged[0];
    EXPECT_TRUE(Contains(logged[0], "登录失败")) << logged[0];
    EXPECT_FALSE(Contains(logged[0], "wrong-guess"));
}

TEST_F(ConsoleServerTest, FailedLoginsAreLimitedPerPeer)
{
    // The fixture gives each test a new server, so the count of failures starts at zero here. Each
    // of the first MaxFailures attempts must still get 401; the next one is the first to be
    // limited.
    for (std::size_t i = 0; i < LoginLimiter::MaxFailures; ++i)
        ASSERT_EQ(LogIn("wrong")->status, 401) << i;
    // Even the right password is not checked now.
    const auto limited = LogIn(Password);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    EXPECT_EQ(limited->get_header_value("Retry-After"), "60");
    EXPECT_TRUE(limited->get_header_value("Set-Cookie").empty());
    // The refused attempt is logged as a number of attempts, here 1, and this must be the newest
    // line.
    EXPECT_TRUE(Contains(backend.Logged().back(), "拒绝了 1 次登录尝试")) << backend.Logged().back();

    minutesLater = 2;  // the failures are older than the window
    // The limit ended through time alone, with no successful login in between.
    EXPECT_EQ(LogIn(Password)->status, 303);
}

TEST_F(ConsoleServerTest, SessionEndsAfterItsIdleLimit)
{
    // Traced in minutes: the request at 29 finds the session 29 idle and renews it, the one at 58
    // again finds 29 idle although the login is 58 old, and the one at 88 finds 30 idle and is
    // sent to the login. Setting the clock back to 0 shows that the session was dropped, since a
    // mere comparison of times would accept it again.
    const std::string cookie = SessionCookie();
    minutesLater = 29;
    EXPECT_EQ(Client().Get("/log", {{"Cookie", cookie}})->status, 200) << "in use: the idle time starts again";
    minutesLater = 29 + 29;
    EXPECT_EQ(Client().Get("/log", {{"Cookie", cookie}})->status, 200);
    minutesLater = 29 + 29 + 30;
    EXPECT_EQ(Client().Get("/log", {{"Cookie", cookie}})->status, 303);
    minutesLater = 0;  // an ended session does not come back
    EXPECT_EQ(Client().Get("/log", {{"Cookie", cookie}})->status, 303);
}

TEST_F(ConsoleServerTest, MadeUpSessionTokenIsNoSession)
{
    // The token has the right length and just hex digits, so it is refused because the server does
    // not know it and not for its form.
    const std::string forged = "lockgate_session=" + std::string(64, 'a');
    EXPECT_EQ(Client().Get("/log", {{"Cookie", forged}})->status, 303);
}

// With sendToken false nothing is posted, so tokenOfOtherSession matters just in the cases that
// send a token.
struct CsrfCase {
    const char* name;
    bool sendToken;
    bool tokenOfOtherSession;
    int status;
};

// Logging out changes state: it needs the session's own CSRF token.
TEST_F(ConsoleServerTest, LogoutNeedsTheSessionsCsrfToken)
{
    const CsrfCase cases[] = {
        {"no token", false, false, 403},
        {"another session's token", true, true, 403},
        {"its own token", true, false, 303},
    };
    for (const CsrfCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens two new sessions, so a logout in one case cannot change the outcome of
        // another.
        const std::string cookie = SessionCookie();
        const std::string other = SessionCookie();
        // The token is read from the page of one session or the other, while the logout below is
        // posted with the first session's cookie in each case.
        const std::string page = Client().Get("/log", {{"Cookie", c.tokenOfOtherSession ? other : cookie}})->body;
        const std::string token = CsrfTokenOf(page);
        ASSERT_EQ(token.size(), 64u);
        httplib::Params params;
        if (c.sendToken)
            params.emplace("csrf", token);
        const auto response = Client().Post("/logout", {{"Cookie", cookie}}, params);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        // The session is tried again after the post: a refused logout must leave it usable, and a
        // good one must send the browser back to the login.
        const int after = Client().Get("/log", {{"Cookie", cookie}})->status;
        EXPECT_EQ(after, c.status == 303 ? 303 : 200) << "the session ends only with a good token";
    }
    // This holds because the case that succeeds is the last one. In another order, the logins of a
    // later case would be logged after the logout.
    EXPECT_TRUE(Contains(backend.Logged().back(), "退出登录"));
}

TEST_F(ConsoleServerTest, LogoutWithoutASessionIsRefused)
{
    // Without a session the answer is 401; a session with a missing or wrong token gets 403, as in
    // the test above.
    EXPECT_EQ(Client().Post("/logout", httplib::Params{{"csrf", "x"}})->status, 401);
}

TEST_F(ConsoleServerTest, HealthIsOkOnlyWhenEveryCheckIs)
{
    auto ok = Client().Get("/healthz");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->get_header_value("Content-Type"), "application/json");
    // Compared as a prefix, because the detail text of the check follows.
    EXPECT_TRUE(ok->body.starts_with("{\"status\":\"ok\",\"checks\":[{\"name\":\"listener\",\"ok\":true,"))
        << ok->body;

    // The check is added while the server runs, so health must be worked out for each request. The
    // quotes in the detail test the JSON escaping. One failed check is enough for 503.
    backend.checks.push_back({"fias-link", false, "down \"peer\""});
    auto failing = Client().Get("/healthz");
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->status, 503);
    EXPECT_TRUE(Contains(failing->body, "\"status\":\"fail\""));
    EXPECT_TRUE(Contains(failing->body, "{\"name\":\"fias-link\",\"ok\":false,\"detail\":\"down \\\"peer\\\"\"}"))
        << failing->body;
}

TEST_F(ConsoleServerTest, MetricsCountTheRequestsHandled)
{
    struct Sent {
        const char* text;
        int times;
    };
    // The texts choose both labels. The type gives the kind, with an unlisted type counted as
    // "other" and text that is no XML as "malformed". The handler's answer gives the result: 200
    // is "ok", 500 is "failed" and no answer is "unanswered". Together they are 3 + 2 + 1 + 1 + 1
    // + 1 = 9 messages.
    const Sent sent[] = {
        {"<Request Type=\"IssueCard\"/>", 3},
        {"<Request Type=\"IssueCard\">fail</Request>", 2},
        {"<Request Type=\"ReadCard\"/>", 1},
        {"<Request Type=\"Unknown\"/>", 1},
        {"<Request Type=\"EraseCard\">silent</Request>", 1},
        {"not xml", 1},
    };
    NullConnection connection;
    // A new wrapper is made for each message, so the counts have to live in the shared metrics
    // object and not in the handler.
    for (const Sent& s : sent)
        for (int i = 0; i < s.times; ++i)
            MeteredHandler(std::make_unique<EchoResultHandler>(), metrics).HandleMessage(connection, s.text);

    const auto response = Client().Get("/metrics");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::map<std::string, double> samples = ParseMetrics(response->body);
    // The request samples follow from the nine messages. The connection, link, record, log and
    // listener samples are not set in this test, so they depend on what the fixture was built
    // with.
    const std::map<std::string, double> expected{
        {"lockgate_requests_total{kind=\"IssueCard\",result=\"ok\"}", 3},
        {"lockgate_requests_total{kind=\"IssueCard\",result=\"failed\"}", 2},
        {"lockgate_requests_total{kind=\"ReadCard\",result=\"ok\"}", 1},
        {"lockgate_requests_total{kind=\"other\",result=\"ok\"}", 1},
        {"lockgate_requests_total{kind=\"EraseCard\",result=\"unanswered\"}", 1},
        {"lockgate_requests_total{kind=\"malformed\",result=\"ok\"}", 1},
        {"lockgate_request_duration_seconds_count", 9},
        {"lockgate_request_duration_seconds_bucket{le=\"+Inf\"}", 9},
        {"lockgate_connections_open", 3},
        {"lockgate_connections_refused_total{reason=\"over_cap\"}", 2},
        {"lockgate_connections_refused_total{reason=\"peer_not_allowed\"}", 5},
        {"lockgate_fias_link_up", 1},
        {"lockgate_records_pending", 4},
        {"lockgate_log_entries_pending", 0},
        {"lockgate_log_entries_lost_total", 7},
        {"lockgate_listener_up", 1},
    };
    for (const auto& [name, value] : expected) {
        ASSERT_TRUE(samples.contains(name)) << name << "\n" << response->body;
        EXPECT_EQ(samples.at(name), value) << name;
    }
    // A pair of kind and result that did not occur has no sample at all, instead of one with the
    // value 0.
    EXPECT_FALSE(samples.contains("lockgate_requests_total{kind=\"ReadCard\",result=\"failed\"}"));
    // The buckets are cumulative and end at the count.
    double previous = 0;
    for (const double bound : DurationHistogram::BucketBounds) {
        char name[96];
        // Samples are looked up by their text, so the bound must be formatted just as the server
        // writes it; 0.5, for example, becomes "0.5" and not "0.500000".
        std::snprintf(name, sizeof name, "lockgate_request_duration_seconds_bucket{le=\"%.9g\"}", bound);
        ASSERT_TRUE(samples.contains(name)) << name;
        EXPECT_GE(samples.at(name), previous);
        previous = samples.at(name);
    }
    // A message slower than the largest bound is missing from the last finite bucket, so that
    // bucket may hold fewer than 9. The +Inf bucket was checked above for exactly 9.
    EXPECT_LE(previous, 9);
    EXPECT_TRUE(Contains(response->body, "# TYPE lockgate_request_duration_seconds histogram\n"));
    EXPECT_TRUE(Contains(response->body, "# TYPE lockgate_requests_total counter\n"));
}

TEST_F(ConsoleServerTest, DayLogIsShownAndSearched)
{
    // A day's log in GBK, as the log writer keeps it.
    std::ofstream(dir / "20260314.LOG", std::ios::binary)
        << "2026-03-14 08:00:01 \xb7\xbf\xbc\xe4(0801)\xb7\xa2\xbf\xa8\xb3\xc9\xb9\xa6\r\n"
           "2026-03-14 08:00:02 <script>alert(1)</script> 0802\r\n"
           "2026-03-14 08:00:03 \xb6\xc1\xbf\xa8\xb3\xc9\xb9\xa6\r\n";
    // The stream above was a temporary, so the file is written and closed before the first request
    // reads it.
    const std::string cookie = SessionCookie();
    const auto all = Client().Get("/log?day=20260314", {{"Cookie", cookie}});
    ASSERT_TRUE(all);
    // The file holds GBK bytes and the expected text is UTF-8, so this passes only if the server
    // converts the log.
    EXPECT_TRUE(Contains(all->body, "房间(0801)发卡成功"));
    EXPECT_TRUE(Contains(all->body, "读卡成功"));
    EXPECT_TRUE(Contains(all->body, "&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_FALSE(Contains(all->body, "<script>alert"));

    // The search works line by line: of the three lines just the first contains 0801, so the lines
    // with 0802 and without a room must go.
    const auto found = Client().Get("/log?day=20260314&q=0801", {{"Cookie", cookie}});
    ASSERT_TRUE(found);
    EXPECT_TRUE(Contains(found->body, "房间(0801)发卡成功"));
    EXPECT_FALSE(Contains(found->body, "读卡成功"));
    EXPECT_FALSE(Contains(found->body, "0802"));

    // A day without a log, a path that leads out of the log directory, and a dashed spelling of
    // the very day that has a log. Each is answered with the page and a problem note, not with an
    // error status.
    for (const char* day : {"20260315", "../../etc/passwd", "2026-03-14"}) {
        // The day is encoded so that the slashes and dots arrive as one query value.
        const auto other = Client().Get(std::string("/log?day=") + httplib::detail::encode_query_param(day),
                                        {{"Cookie", cookie}});
        ASSERT_TRUE(other);
        EXPECT_EQ(other->status, 200);
        EXPECT_TRUE(Contains(other->body, "id=\"day-problem\"")) << day;
        EXPECT_FALSE(Contains(other->body, "root:")) << day;
    }
}

TEST_F(ConsoleServerTest, LiveLogStreamsTheOperatorsMessages)
{
    const std::string cookie = SessionCookie();
    httplib::Client client = Client();
    EventStream stream(client, "/events/log", {{"Cookie", cookie}}, "data: 第二行");
    // Publishing waits until the stream is open, so both messages are sent while a reader is
    // connected.
    ASSERT_TRUE(stream.Opened(5s));
    liveLog.Publish("接口监听服务器已经启动");
    // In an event stream a line break ends a field and an empty line ends the event. A message of
    // two lines must therefore become two data lines within one event, as checked below.
    liveLog.Publish("第一行\n第二行");
    ASSERT_TRUE(stream.Ended(5s));
    EXPECT_TRUE(Contains(stream.Received(), "data: 接口监听服务器已经启动\n\n")) << stream.Received();
    EXPECT_TRUE(Contains(stream.Received(), "data: 第一行\ndata: 第二行\n\n")) << stream.Received();
}

TEST_F(ConsoleServerTest, StopEndsALiveStreamAtOnce)
{
    const std::string cookie = SessionCookie();
    httplib::Client client = Client();
    // The timeout is raised above the 5 seconds allowed below, so a stream that ends in time was
    // ended by Stop and not by the client giving up.
    client.set_read_timeout(30, 0);
    EventStream stream(client, "/events/log", {{"Cookie", cookie}}, "never sent");
    ASSERT_TRUE(stream.Opened(5s));
    server->Stop();
    EXPECT_TRUE(stream.Ended(5s));
}

TEST(ConsoleServerStartTest, CertificateThatIsNoCertificateIsRefused)
{
    TempDir dir;
    std::ofstream(dir / "console.crt") << "not a certificate\n";
    std::ofstream(dir / "console.key") << "not a key\n";
    std::filesystem::permissions(dir / "console.key", std::filesystem::perms::owner_read);
    ConsoleSettings settings;
    settings.Certificate = dir / "console.crt";
    settings.PrivateKey = dir / "console.key";
    FakeBackend backend(dir.Path());
    RequestMetrics metrics;
    LiveLog liveLog;
    ConsoleServer server(settings, backend, metrics, liveLog);
    // Caught by hand because the message is checked too. Neither file is valid, so naming
    // console.crt means that the certificate is what gets reported. FAIL leaves the test if Start
    // returns normally.
    try {
        server.Start();
        FAIL() << "started";
    } catch (const ConsoleNotStarted& e) {
        EXPECT_TRUE(Contains(e.what(), "console.crt")) << e.what();
    }
}

TEST(ConsoleServerStartTest, PortTakenIsRefused)
{
    TempDir dir;
    FakeBackend backend(dir.Path());
    RequestMetrics metrics;
    LiveLog liveLog;
    // The first server stays alive to the end of the test and so keeps its port while the second
    // one tries to start on it.
    ConsoleServer first(ConsoleSettings{}, backend, metrics, liveLog);
    first.Start();
    ConsoleSettings settings;
    settings.Port = first.Port();
    ConsoleServer second(settings, backend, metrics, liveLog);
    EXPECT_THROW(second.Start(), ConsoleNotStarted);
}


TEST(ConsoleServerHttpsTest, ServesOverTlsWithASecureCookie)
{
    TempDir dir;
    ConsoleSettings settings;
    settings.Certificate = dir / "console.crt";
    settings.PrivateKey = dir / "console.key";
    // Both files must exist before Start, because the settings hold just their paths.
    WriteSelfSignedCertificate(settings.Certificate, settings.PrivateKey);
    FakeBackend backend(dir.Path());
    RequestMetrics metrics;
    LiveLog liveLog;
    ConsoleServer server(settings, backend, metrics, liveLog);
    server.Start();

    httplib::SSLClient client("127.0.0.1", server.Port());
    // The certificate is signed by itself, so the client could not verify it against a known
    // authority.
    client.enable_server_certificate_verification(false);
    const auto status = client.Get("/");
    ASSERT_TRUE(status) << httplib::to_string(status.error());
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(status->get_header_value("Strict-Transport-Security"), "max-age=31536000");
    const std::string token = LoginTokenOf(client.Get("/login")->body);
    const auto login = client.Post("/login", httplib::Params{{"password", Password}, {"login", token}});
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 303);
    const std::string cookie = login->get_header_value("Set-Cookie");
    // Browsers accept a cookie with the __Host- prefix only if it is Secure, has Path=/ and names
    // no Domain. The checks below cover these conditions; without them the browser would drop the
    // cookie and the login would be lost.
    EXPECT_TRUE(cookie.starts_with("__Host-lockgate_session=")) << cookie;
    for (const char* flag : {"; Secure", "; Path=/", "; HttpOnly"})
        EXPECT_TRUE(Contains(cookie, flag)) << cookie;
    EXPECT_FALSE(Contains(cookie, "Domain="));
    EXPECT_EQ(client.Get("/log", {{"Cookie", cookie.substr(0, cookie.find(';'))}})->status, 200);

    // Plain HTTP on the same port gets no page.
    httplib::Client plain("127.0.0.1", server.Port());
    // Keeps the wait short in case the server goes on waiting for a TLS handshake that never
    // comes.
    plain.set_read_timeout(3, 0);
    const auto refused = plain.Get("/");
    // The request may fail outright or get an error status; both count as no page.
    EXPECT_TRUE(!refused || refused->status != 200);
}

// Logged in, with the session's CSRF token as its pages carry it.
class ConsoleLoggedInTest : public ConsoleServerTest {
protected:
    // The cookie and the token belong to one session. A test that replaces the cookie and then
    // posts must read a new token as well, or it gets 403.
    std::string cookie;
    std::string csrf;

    void SetUp() override
    {
        // The base sets up the server, which must be running before the login.
        ConsoleServerTest::SetUp();
        cookie = SessionCookie();
        csrf = CsrfTokenOf(Client().Get("/log", {{"Cookie", cookie}})->body);
        // A fatal failure in SetUp keeps the test body from running, so no test posts with a token
        // of the wrong length.
        ASSERT_EQ(csrf.size(), 64u);
    }
};

// Both tables share the page number: a hotel's rooms fit on the first.
// A record store of 120 cards: R1..R60 for room 000801 on 2026-03-14,
// R61..R120 for room 000802 on 2026-03-15, a minute apart; two rooms.
class ConsoleRecordsTest : public ConsoleLoggedInTest {
protected:
    void SetUp() override
    {
        ConsoleLoggedInTest::SetUp();
        // The store is created after the server has started, so the console has to open it when a
        // page asks for records and not at start.
        CreateClientDb(backend.recordStore);
        // The card number is 1000 + i and the time grows with i, so newest first means falling
        // card numbers: R120 is card 1120 at 10:00 on the 15th, and R60 is card 1060 at 09:00 on
        // the 14th.
        RunSql(backend.recordStore,
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
               "INSERT INTO T_IssueCardRecord (RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
               "CheckOutTime, IsCopy, GuestName, OpratingTime) "
               "SELECT 'R' || i, 1000 + i, CASE WHEN i <= 60 THEN '000801' ELSE '000802' END, 0, "
               "'2026-03-14 12:00:00', '2026-03-14 12:00:00', '2026-03-16 12:00:00', 0, '客人' || i, "
               "datetime(CASE WHEN i <= 60 THEN '2026-03-14 08:00:00' ELSE '2026-03-15 08:00:00' END, "
               "'+' || i || ' minutes') FROM n;"
               "INSERT INTO T_Room VALUES ('000801', '2026-03-14 12:00:00'), ('000802', '2026-03-15 09:00:00');");
    }

    // The query brings its own question mark and must already be percent-encoded.
    httplib::Result Records(const std::string& query)
    {
        return Client().Get("/records" + query, {{"Cookie", cookie}});
    }
};

TEST_F(ConsoleRecordsTest, FiltersAndPages)
{
    struct Case {
        const char* query;
        std::size_t matching;
        std::size_t shown;
        const char* firstCard;  // the newest of the page comes first
        std::size_t rooms;
    };
    // Pages hold 50 records, newest first: 1120 to 1071, then 1070 to 1021, then the last 20 from
    // 1020. Room 000802 has 1120 to 1061, so its second page starts at 1070 and shows 10. The
    // short 0801 finds the stored 000801, and a day may be written with or without dashes. A page
    // past the end is empty but no error.
    const Case cases[] = {
        {"", 120, 50, "<td>1120</td>", 2},
        {"?page=2", 120, 50, "<td>1070</td>", 0},
        {"?page=3", 120, 20, "<td>1020</td>", 0},
        {"?page=4", 120, 0, nullptr, 0},
        {"?room=0801", 60, 50, "<td>1060</td>", 1},
        {"?room=000802&page=2", 60, 10, "<td>1070</td>", 0},
        {"?day=20260314", 60, 50, "<td>1060</td>", 1},
        {"?day=2026-03-15", 60, 50, "<td>1120</td>", 1},
        {"?day=20260316", 0, 0, nullptr, 0},
        {"?register=R7", 1, 1, "<td>1007</td>", 0},
        {"?room=0802&register=R7", 0, 0, nullptr, 0},
        {"?room=%E5%85%AB%E6%A5%BC", 0, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto page = Records(c.query);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        // The total counts the records that match the filter and not those on the page, so page 4
        // still says 120.
        EXPECT_TRUE(Contains(page->body, "共 " + std::to_string(c.matching) + " 条")) << page->body;
        EXPECT_EQ(RowsOf(page->body, "records"), c.shown);
        EXPECT_EQ(RowsOf(page->body, "rooms"), c.rooms);
        if (c.firstCard) {
            // The search starts at the id of the records table, so that a row of the rooms table
            // is not taken for the first record.
            const std::size_t table = page->body.find("id=\"records\"");
            const std::size_t firstRow = page->body.find("<tr><td>", table);
            const std::size_t rowEnd = page->body.find("</tr>", firstRow);
            EXPECT_TRUE(Contains(page->body.substr(firstRow, rowEnd - firstRow), c.firstCard));
        }
    }
}

TEST_F(ConsoleRecordsTest, PagerKeepsTheFilter)
{
    // Room 0801 has 60 records and so two pages: the first can only go forward, the second only
    // back.
    const auto page = Records("?room=0801");
    ASSERT_TRUE(page);
    EXPECT_TRUE(Contains(page->body, "id=\"page-next\""));
    EXPECT_FALSE(Contains(page->body, "id=\"page-previous\""));
    // The filter travels in the pager's form as the user typed it, 0801 and not the stored 000801.
    // Without it the next page would show the records of both rooms.
    EXPECT_TRUE(Contains(page->body, "name=\"room\" value=\"0801\""));
    EXPECT_TRUE(Contains(page->body, "name=\"page\" value=\"2\""));
    const auto last = Records("?room=0801&page=2");
    EXPECT_FALSE(Contains(last->body, "id=\"page-next\""));
    EXPECT_TRUE(Contains(last->body, "id=\"page-previous\""));
}

TEST_F(ConsoleRecordsTest, BadFilterValuesAreExplained)
{
    // Dates with an impossible month or day, a word and a month of one digit; page numbers that
    // are zero, negative, followed by a letter or too large for 64 bits; and an overlong room. A
    // well-formed value that matches nothing is different: it gets 200 and an empty table.
    const char* queries[] = {"?day=2026-13-40", "?day=20260230", "?day=yesterday", "?day=2026-3-14",
                             "?page=0",         "?page=-1",      "?page=2x",       "?page=99999999999999999999",
                             "?room=" "0123456789012345678901234567890123456789012345678901234567890123456789"};
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        const auto page = Records(query);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 400);
        EXPECT_TRUE(Contains(page->body, "id=\"records-problem\""));
        EXPECT_EQ(RowsOf(page->body, "records"), 0u);
    }
}

TEST_F(ConsoleRecordsTest, SqlLookingFilterTextIsOnlyText)
{
    // The first two would change the statement if they were pasted into it. The last two are
    // wildcards of LIKE that would match other text, so a count of 0 shows that they are compared
    // literally.
    const char* texts[] = {"' OR '1'='1", "0801'; DELETE FROM T_IssueCardRecord; --", "%", "_"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        for (const char* field : {"room", "register"}) {
            const auto page = Records(std::string("?") + field + "=" + httplib::detail::encode_query_param(text));
            ASSERT_TRUE(page);
            EXPECT_EQ(page->status, 200);
            EXPECT_TRUE(Contains(page->body, "共 0 条")) << field;
        }
    }
    // Counted in the store itself, since an injected DELETE would not have to show on the page.
    EXPECT_EQ(RunSql(backend.recordStore, "SELECT count(*) FROM T_IssueCardRecord")[0][0], "120");
}

TEST_F(ConsoleRecordsTest, StoredTextIsEscaped)
{
    // The room is stored here without leading zeros and is still found by 0901, so the filter must
    // match the short form as well as the padded one.
    RunSql(backend.recordStore, "INSERT INTO T_IssueCardRecord (RoomNo, GuestName, OpratingTime) "
                                "VALUES ('0901', '<script>alert(1)</script>', '2027-01-01 00:00:00')");
    const auto page = Records("?room=0901");
    ASSERT_TRUE(page);
    EXPECT_TRUE(Contains(page->body, "&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_FALSE(Contains(page->body, "<script>alert"));
}

TEST_F(ConsoleRecordsTest, MissingStoreIsExplained)
{
    // The path is changed while the server runs and applies to the next request. SQLite by default
    // creates a database file that it cannot find, which is why the absence of the file is checked
    // at the end.
    backend.recordStore = dir / "Missing.db";
    const auto page = Records("");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(Contains(page->body, "id=\"records-problem\""));
    EXPECT_FALSE(std::filesystem::exists(dir / "Missing.db")) << "the console never creates the store";
}

// Posts the encoder operations with the session's cookie and token. The recording driver shows
// which calls were made and in what order.
class ConsoleEncoderTest : public ConsoleLoggedInTest {
protected:

    // Writing and erasing send the administrator password, as the page asks.
    httplib::Result Run(const std::string& operation, httplib::Params params = {}, const char* password = Password)
    {
        // Params may hold a name more than once and emplace replaces nothing, so callers must not
        // pass csrf or password in params themselves.
        params.emplace("csrf", csrf);
        // A null password leaves the field out of the form, while an empty one sends it without
        // text. The password test needs both.
        if (password)
            params.emplace("password", password);
        return Client().Post("/test/" + operation, {{"Cookie", cookie}}, params);
    }

    // The last line logged that came from a test operation.
    std::string TestLogLine() const
    {
        // Searches from the newest line back, because logins are logged to the same list. The copy
        // is held for the whole loop so that the reversed view stays valid. Without such a line
        // the result is empty.
        for (const std::vector<std::string> logged = backend.Logged(); const std::string& line : logged | std::views::reverse)
            if (line.starts_with("控制台测试"))
                return line;
        return {};
    }
};

TEST_F(ConsoleEncoderTest, PageOffersTheDialogsOperations)
{
    const auto page = Client().Get("/test", {{"Cookie", cookie}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    for (const char* id : {"id=\"test-open\"", "id=\"test-write\"", "id=\"test-read\"", "id=\"test-cancel\"",
                           "id=\"building\"", "id=\"floor\"", "id=\"room\"", "id=\"checkin\"",
                           "id=\"checkout\"", "id=\"copy\"", "id=\"test-result\""})
        EXPECT_TRUE(Contains(page->body, id)) << id;
    EXPECT_TRUE(backend.driver.Calls.empty()) << "showing the page touches no encoder";
}

TEST_F(ConsoleEncoderTest, EveryOperationNeedsTheSessionsCsrfToken)
{
    for (const char* operation : {"open", "write", "read", "cancel"}) {
        SCOPED_TRACE(operation);
        const std::string path = std::string("/test/") + operation;
        // Checked in order of what is missing: no session gives 401, then a session without a
        // token and one with a wrong token give 403.
        EXPECT_EQ(Client().Post(path, httplib::Params{{"csrf", csrf}})->status, 401) << "no session";
        EXPECT_EQ(Client().Post(path, {{"Cookie", cookie}}, httplib::Params{})->status, 403) << "no token";
        EXPECT_EQ(Client().Post(path, {{"Cookie", cookie}}, httplib::Params{{"csrf", std::string(64, '0')}})->status,
                  403);
    }
    EXPECT_TRUE(backend.driver.Calls.empty());
}

TEST_F(ConsoleEncoderTest, OperationsReachTheDriverInAHoldAndAreLogged)
{
    // Different numbers for issuing and reading show that each result text takes its card number
    // from its own driver call.
    backend.driver.IssuedCardNo = 777;
    backend.driver.ReadCardNo = 4242;
    struct Case {
        const char* operation;
        std::vector<std::string> calls;
        const char* result;
    };
    // The driver call must lie between taking and releasing the encoder, and a successful call
    // must not ask for a failure message.
    const Case cases[] = {
        {"open", {"TryHoldEncoder", "Open", "ReleaseEncoder"}, "打开编码器成功"},
        {"write", {"TryHoldEncoder", "IssueCard", "ReleaseEncoder"}, "写卡（房间 八楼0801，复制卡）成功，卡号 777"},
        {"read", {"TryHoldEncoder", "ReadCard", "ReleaseEncoder"}, "读卡成功，卡号 4242"},
        {"cancel", {"TryHoldEncoder", "EraseCard", "ReleaseEncoder"}, "销卡成功"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // The calls are cleared for each case but the issues are not, so the check after the loop
        // also proves that just one case issued a card.
        backend.driver.Calls.clear();
        httplib::Params params;
        // The other operations send no card data. The checkout time has no seconds on purpose and
        // must be read as 12:00:00.
        if (std::string_view(c.operation) == "write")
            params = {{"building", "八楼"},
                      {"floor", "08"},
                      {"room", "01"},
                      {"checkin", "2026-05-01 14:00:00"},
                      {"checkout", "2026-05-03 12:00"},
                      {"copy", "1"}};
        const auto response = Run(c.operation, params);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(backend.driver.Calls, c.calls);
        EXPECT_TRUE(Contains(response->body, c.result)) << response->body;
        EXPECT_TRUE(Contains(response->body, "data-result=\"done\""));
        // The page and the log must carry the same result text; the log adds the address of the
        // peer.
        const std::string line = TestLogLine();
        EXPECT_TRUE(Contains(line, c.result)) << line;
        EXPECT_TRUE(Contains(line, "来自 127.0.0.1")) << line;
    }
    ASSERT_EQ(backend.driver.Issues.size(), 1u);
    const RecordingDoorlock::IssueCall& issued = backend.driver.Issues[0];
    // Building, floor and room reach the driver as separate values, although the result text joins
    // them to 八楼0801. The guest name is not in the form and comes from the console.
    EXPECT_EQ(issued.RoomBuildingCode, "八楼");
    EXPECT_EQ(issued.RoomFloorCode, "08");
    EXPECT_EQ(issued.RoomNo, "01");
    EXPECT_EQ(issued.GuestName, "Test");
    EXPECT_TRUE(issued.IsCopy);
    EXPECT_EQ(issued.BeginTime, DateTime::FromParts(2026, 5, 1, 14, 0, 0));
    EXPECT_EQ(issued.EndTime, DateTime::FromParts(2026, 5, 3, 12, 0, 0));
    EXPECT_TRUE(Contains(Run("read")->body, "<output id=\"test-card-no\">4242</output>"));
}

// A page left open must not let anyone at the desk write or erase a card:
// both ask for the password again, and a wrong one counts as a failed login.
TEST_F(ConsoleEncoderTest, WritingAndErasingAskForThePasswordAgain)
{
    for (const char* operation : {"write", "cancel"}) {
        // The cast gives the three values one type; a bare nullptr next to string literals would
        // not compile in this loop.
        for (const char* password : {static_cast<const char*>(nullptr), "", "wrong-guess"}) {
            SCOPED_TRACE(std::string(operation) + " with " + (password ? password : "no password"));
            const auto response = Run(operation, {{"room", "01"}}, password);
            ASSERT_TRUE(response);
            EXPECT_EQ(response->status, 403);
            EXPECT_TRUE(Contains(response->body, "data-result=\"failed\"")) << response->body;
            EXPECT_TRUE(Contains(TestLogLine(), "被拒绝")) << TestLogLine();
        }
    }
    // A refused operation must not even take the encoder.
    EXPECT_TRUE(backend.driver.Calls.empty());
    EXPECT_EQ(Run("read", {}, nullptr)->status, 200) << "reading changes nothing: no password";
    const auto page = Client().Get("/test", {{"Cookie", cookie}});
    EXPECT_TRUE(Contains(page->body, "id=\"test-write-password\""));
    EXPECT_TRUE(Contains(page->body, "id=\"test-cancel-password\""));
}

TEST_F(ConsoleEncoderTest, FailureShowsTheLibrarysMessageAskedInsideTheHold)
{
    backend.driver.ReadResult = false;
    backend.driver.FailureMessage = "编码器上没有卡 <b>";
    const auto response = Run("read");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // The message is asked for before the release, because afterwards another user of the encoder
    // could already have caused a newer one.
    const std::vector<std::string> calls{"TryHoldEncoder", "ReadCard", "LastFailureMessage", "ReleaseEncoder"};
    EXPECT_EQ(backend.driver.Calls, calls);
    // A failed card operation still answers 200; the failure shows in the text and in data-result.
    // The driver's message is escaped like any other foreign text.
    EXPECT_TRUE(Contains(response->body, "读卡失败：编码器上没有卡 &lt;b&gt;"));
    EXPECT_TRUE(Contains(response->body, "data-result=\"failed\""));
    EXPECT_FALSE(Contains(response->body, "test-card-no"));
    EXPECT_TRUE(Contains(TestLogLine(), "读卡失败：编码器上没有卡"));
}

TEST_F(ConsoleEncoderTest, BusyEncoderIsReportedAtOnce)
{
    backend.driver.HeldElsewhere = true;
    const auto response = Run("write", {{"room", "02"}});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 503);
    EXPECT_TRUE(Contains(response->body, "编码器正忙"));
    EXPECT_TRUE(Contains(response->body, "data-result=\"busy\""));
    // The attempt to take the encoder failed, so nothing was held and there must be no release.
    EXPECT_EQ(backend.driver.Calls, std::vector<std::string>{"TryHoldEncoder"});
    EXPECT_TRUE(Contains(TestLogLine(), "编码器正忙")) << TestLogLine();
    EXPECT_TRUE(Contains(TestLogLine(), "来自 127.0.0.1"));
}

TEST_F(ConsoleEncoderTest, BadInputWritesNoCard)
{
    struct Case {
        const char* field;
        const char* value;
        const char* message;
    };
    // A date that does not exist, a word instead of a time, and a room with a line break that
    // would put a forged entry of its own into the log.
    const Case cases[] = {
        {"checkin", "2026-02-30 10:00:00", "起始时间“2026-02-30 10:00:00”不是有效的日期和时间"},
        {"checkout", "tomorrow", "结束时间“tomorrow”不是有效的日期和时间"},
        {"room", "01\n2026-01-01 00:00:00 forged", "控制字符"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        httplib::Params params{{"checkin", "2026-05-01 14:00:00"}, {"checkout", "2026-05-03 12:00:00"}};
        // The field is removed first, because adding it again would send it twice. For the room,
        // which has no default here, this removes nothing.
        params.erase(c.field);
        params.emplace(c.field, c.value);
        const auto response = Run("write", params);
        ASSERT_TRUE(response);
        EXPECT_TRUE(Contains(response->body, c.message)) << response->body;
        EXPECT_TRUE(backend.driver.Issues.empty());
        // The refusal is logged too, and the value from the form must not split that entry into
        // two lines.
        EXPECT_FALSE(Contains(TestLogLine(), "\n"));
    }
}

TEST_F(ConsoleEncoderTest, WithoutADriverNothingRuns)
{
    // Switched off while the server runs. The page still opens and explains the situation, while
    // an operation with valid session, token and password gets 409.
    backend.hasDriver = false;
    EXPECT_TRUE(Contains(Client().Get("/test", {{"Cookie", cookie}})->body, "没有安装门锁驱动"));
    EXPECT_EQ(Run("read")->status, 409);
}

class ConsoleSettingsPageTest : public ConsoleLoggedInTest {
protected:

    // Sends the fields as given, blanks included, so that the tests can check the trimming done by
    // the server.
    httplib::Result Change(const std::string& current, const std::string& next, const std::string& confirm)
    {
        return Client().Post("/settings/password", {{"Cookie", cookie}},
                             httplib::Params{{"csrf", csrf}, {"current", current}, {"new", next}, {"confirm", confirm}});
    }
};

TEST_F(ConsoleSettingsPageTest, ShowsTheSettingsInForceWithoutSecrets)
{
    std::ofstream(dir / "Option.ini") << "[SysOption]\nPassword=" << PasswordHash::Hash(Password)
                                      << "\nDoorlockPortNo=8123\n[DoorlockOption]\nPassword=lock-db-secret\n";
    // A newly stored password ends the sessions opened before it.
    cookie = SessionCookie();
    const auto page = Client().Get("/settings", {{"Cookie", cookie}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(Contains(page->body, "<td>SysOption.DoorlockPortNo</td><td>8123</td>")) << page->body;
    // A password shows as set or not, never with its value. The argon2 entry below catches the
    // stored hash, the other two the plain texts.
    EXPECT_TRUE(Contains(page->body, "<td>SysOption.Password</td><td>(set)</td>"));
    EXPECT_TRUE(Contains(page->body, "<td>DoorlockOption.Password</td><td>(set)</td>"));
    EXPECT_TRUE(Contains(page->body, "<td>Console.Port</td>"));
    for (const char* secret : {"argon2", Password, "lock-db-secret"})
        EXPECT_FALSE(Contains(page->body, secret)) << secret;
    for (const char* id : {"id=\"password-form\"", "id=\"current-password\"", "id=\"new-password\"",
                           "id=\"confirm-password\"", "id=\"password-change\""})
        EXPECT_TRUE(Contains(page->body, id)) << id;
}

TEST_F(ConsoleSettingsPageTest, PasswordChangeNeedsTheSessionsCsrfToken)
{
    // The current password is right and the new one has 8 characters, so the refusals come from
    // the missing session and the missing token.
    const httplib::Params change{{"current", Password}, {"new", "x1234567"}, {"confirm", "x1234567"}};
    EXPECT_EQ(Client().Post("/settings/password", change)->status, 401);
    EXPECT_EQ(Client().Post("/settings/password", {{"Cookie", cookie}}, change)->status, 403);
    EXPECT_EQ(LogIn("x1234567")->status, 401) << "unchanged";
    EXPECT_EQ(LogIn(Password)->status, 303);
}

TEST_F(ConsoleSettingsPageTest, RefusedChangesKeepThePassword)
{
    struct Case {
        const char* name;
        std::string current, next, confirm;
        int status;
        const char* message;
        const char* logged;
    };
    // The order of the checks shows here. With a wrong current password nothing else is reported,
    // although the new one is also too short; a mismatch is reported before the length. Blanks are
    // trimmed first, so two spaces and a tab agree as empty. The last one has 7 characters after
    // trimming but 13 bytes in UTF-8, so characters are what counts.
    const Case cases[] = {
        {"wrong current password", "not-it", "新密码1", "新密码1", 403, "当前密码错误", "当前密码错误"},
        {"confirmation differs", Password, "新密码1", "新密码2", 400, "两次输入的密码不一致", "不一致"},
        {"blank new password", Password, "  ", "\t", 400, "新密码不能为空", "为空"},
        {"seven characters", Password, " 新密码1234 ", "新密码1234", 400, "至少要有 8 个字符", "太短"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = Change(c.current, c.next, c.confirm);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_TRUE(Contains(response->body, c.message)) << response->body;
        EXPECT_TRUE(Contains(response->body, "data-result=\"failed\""));
        const std::string line = backend.Logged().back();
        EXPECT_TRUE(Contains(line, c.logged)) << line;
        EXPECT_TRUE(Contains(line, "127.0.0.1")) << line;
        // Values made of blanks are left out, since a log line may contain spaces without giving
        // anything away.
        for (const std::string& secret : {c.current, c.next, c.confirm})
            EXPECT_FALSE(Contains(line, secret) && secret.find_first_not_of(" \t") != std::string::npos) << secret;
    }
    EXPECT_EQ(LogIn(Password)->status, 303);
    EXPECT_EQ(LogIn("新密码1")->status, 401);
}

TEST_F(ConsoleSettingsPageTest, WrongCurrentPasswordsAreLimitedLikeLogins)
{
    for (std::size_t i = 0; i < LoginLimiter::MaxFailures; ++i)
        ASSERT_EQ(Change("guess", "n1234567", "n1234567")->status, 403) << i;
    // Even the right current password is refused once the failures are used up, so this form
    // cannot be used to go on guessing after the login is blocked.
    EXPECT_EQ(Change(Password, "n1234567", "n1234567")->status, 429);
    EXPECT_EQ(LogIn(Password)->status, 429) << "the same limit as the logins'";
    // Asked of the backend directly: a login is limited by now and could not tell whether the
    // password had changed.
    EXPECT_TRUE(backend.CheckPassword(Password));
    EXPECT_FALSE(backend.CheckPassword("n1234567"));
}

TEST_F(ConsoleSettingsPageTest, ChangedPasswordLogsInAndEndsOtherSessions)
{
    // A second session, opened with the old password beside the one of the fixture.
    const std::string other = SessionCookie();
    // The blanks around the three values are trimmed before comparing, so the new password and its
    // confirmation agree. The spaces inside the new password are part of it and must be kept.
    const auto response = Change(std::string(" ") + Password, " 新的 管理员 密码 ", "新的 管理员 密码\t");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(Contains(response->body, "管理员密码更改成功"));
    EXPECT_TRUE(Contains(response->body, "data-result=\"done\""));
    EXPECT_FALSE(Contains(response->body, "新的 密码"));
    const std::string line = backend.Logged().back();
    EXPECT_TRUE(Contains(line, "127.0.0.1")) << line;
    // Looks for the first word of the new password, so that even a part of it in the log is
    // noticed.
    EXPECT_FALSE(Contains(line, "新的")) << line;

    EXPECT_EQ(Client().Get("/settings", {{"Cookie", cookie}})->status, 200) << "this session stays";
    EXPECT_EQ(Client().Get("/settings", {{"Cookie", other}})->status, 303) << "the other one ended";
    EXPECT_EQ(LogIn(Password)->status, 401);
    EXPECT_EQ(LogIn("新的 管理员 密码")->status, 303) << "trimmed as the window trims it";
}
