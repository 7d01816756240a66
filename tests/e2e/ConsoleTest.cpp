// The web console of the installed lockgated on loopback: the status page
// without a login, the log behind one, the administrator password from
// Install.ini, a PMS request seen on /metrics and in the live log, the
// encoder test page on the stand-in encoder, the records page and the
// password change, also by lockgated --set-admin-password while the
// service runs.
#include "config/InstallSettings.h"
#include "support/ConsolePage.h"
#include "support/DoorRequests.h"
#include "support/EventStream.h"
#include "support/ProgramFolderFixture.h"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace std::chrono_literals;

namespace {

// A plain substring test. An empty part is found in every text, so a check that a password is
// absent from the log means something only when that password is not empty.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// Each test gets a program folder and two ports of its own. A test starts the service itself and
// holds it in a local variable, so the process object goes before the folder it runs in. The
// helpers below talk to that service and need StartService to have been called first.
class ConsoleTest : public ::testing::Test {
protected:
    ProgramFolderFixture folder;
    std::uint16_t port = FreePort();
    std::uint16_t consolePort = FreePort();

    // A fatal failure here keeps the test body from running, so no test goes on without an
    // installed folder.
    void SetUp() override { ASSERT_TRUE(folder.Installed()) << ReadBytes(folder / "install.out"); }

    // The text in more follows directly after the [Console] section. Settings for another section
    // must therefore bring their own header, as "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n"
    // does.
    std::unique_ptr<RunningProgram> StartService(const std::string& more = "")
    {
        folder.WriteOptions(port, "[Console]\r\nPort=" + std::to_string(consolePort) + "\r\n" + more);
        auto service = std::make_unique<RunningProgram>(folder / "lockgated", folder / "stderr.txt", "offscreen",
                                                        std::nullopt, std::vector<std::string>{},
                                                        std::vector<std::string>{});
        // Both listeners are awaited, so a test can send its first request at once. These are
        // EXPECTs because ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(ProgramFolderFixture::WaitForListener(port)) << Journal();
        EXPECT_TRUE(ProgramFolderFixture::WaitForListener(consolePort)) << Journal();
        return service;
    }

    std::string Journal() const { return ReadBytes(folder / "stderr.txt"); }

    // Every call makes a new client, which keeps no cookies: a session lasts only as far as a test
    // passes its Cookie header on. Redirects are not followed by default, so the tests can see the
    // 303 itself.
    httplib::Client Console() const
    {
        httplib::Client client("127.0.0.1", consolePort);
        client.set_read_timeout(10, 0);
        return client;
    }

    // A login as the login page posts it, with the page's token.
    httplib::Result PostLogin(const std::string& password) const
    {
        // The login page is fetched anew for each attempt, so each post carries the token of the
        // page just served.
        const std::string token = LoginTokenOf(Console().Get("/login")->body);
        return Console().Post("/login", httplib::Params{{"password", password}, {"login", token}});
    }

    // The session cookie of a login with password; empty when refused.
    std::string LogIn(const std::string& password) const
    {
        const auto login = PostLogin(password);
        // Only the redirect counts as a login; a 401 or a failed connection both give the empty
        // string.
        if (!login || login->status != 303)
            return {};
        const std::string setCookie = login->get_header_value("Set-Cookie");
        // Only the name and value go back to the server: "a=b; Path=/" becomes "a=b". Without a
        // semicolon, find gives npos and the whole header is kept; a missing header gives an empty
        // string, which callers take as refused.
        return setCookie.substr(0, setCookie.find(';'));
    }
};

TEST_F(ConsoleTest, StatusFreeOnLoopbackLogBehindTheAdministratorPassword)
{
    auto service = StartService();
    const auto status = Console().Get("/");
    ASSERT_TRUE(status) << Journal();
    EXPECT_EQ(status->status, 200);
    // The status page names the address of the PMS listener, not that of the console.
    EXPECT_TRUE(Contains(status->body, "0.0.0.0:" + std::to_string(port))) << status->body;

    const auto anonymous = Console().Get("/log");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 303);
    EXPECT_EQ(anonymous->get_header_value("Location"), "/login");

    // The wrong password is tried first, for the failed login that the log is searched for below.
    EXPECT_EQ(PostLogin("not-the-password")->status, 401);
    const std::string password = InstallSettings::Load(folder.Path()).AdminPassword;
    // An empty password would be found in any log and spoil the check at the end.
    ASSERT_FALSE(password.empty());
    const auto login = PostLogin(password);
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 303);
    const std::string setCookie = login->get_header_value("Set-Cookie");
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    EXPECT_EQ(Console().Get("/log", {{"Cookie", cookie}})->status, 200);

    // The log is read after the process has ended, so nothing is still being written to it.
    EXPECT_EQ(service->Terminate(), 0) << Journal();
    const std::string log = folder.LogText();
    EXPECT_TRUE(Contains(log, "127.0.0.1 的登录失败")) << log;
    EXPECT_TRUE(Contains(log, "127.0.0.1 的管理员登录成功")) << log;
    EXPECT_FALSE(Contains(log, password)) << "the password is never logged";
    EXPECT_FALSE(Contains(log, "not-the-password"));
}

TEST_F(ConsoleTest, PmsRequestShowsOnMetricsAndInTheLiveLog)
{
    auto service = StartService();
    const std::string password = InstallSettings::Load(folder.Path()).AdminPassword;
    const auto login = PostLogin(password);
    ASSERT_TRUE(login) << Journal();
    const std::string setCookie = login->get_header_value("Set-Cookie");
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));

    // Follow the live log, then make one request.
    httplib::Client client = Console();
    // The stream has to be open before the card request goes out, or the line could be logged
    // before anyone follows. The client is declared first and so outlives the stream that uses it.
    EventStream stream(client, "/events/log", {{"Cookie", cookie}}, "data: 读卡");
    ASSERT_TRUE(stream.Opened(10s));
    TestClient pms(port);
    // A NUL ends each PMS message. It is added to a std::string because one inside the literal
    // would end the text there.
    pms.Send(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Request type=\"ReadCard\"/>") + '\0');
    const std::optional<std::string> answer = pms.ReadResponse();
    ASSERT_TRUE(answer) << Journal();
    // The connection closes once the handler is done, and so counted.
    ASSERT_TRUE(pms.ClosedByServer());
    // The encoder is not reset in this test, so the read may succeed or fail. The label expected
    // in the metrics follows the answer actually given.
    const std::string result = Contains(*answer, "<ResultCode>200</ResultCode>") ? "ok" : "failed";
    ASSERT_TRUE(stream.Ended(10s)) << stream.Received();
    EXPECT_TRUE(Contains(stream.Received(), "data: 读卡")) << stream.Received();

    const auto metrics = Console().Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    // The newlines at both ends pin the whole line: a counter of 10 or 12 would not match " 1\n".
    EXPECT_TRUE(Contains(metrics->body, "\nlockgate_requests_total{kind=\"ReadCard\",result=\"" + result + "\"} 1\n"))
        << metrics->body;
    EXPECT_TRUE(Contains(metrics->body, "\nlockgate_request_duration_seconds_count 1\n")) << metrics->body;

    const auto health = Console().Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200) << health->body;
    EXPECT_EQ(service->Terminate(), 0) << Journal();
}

TEST_F(ConsoleTest, EncoderTestRecordsAndPasswordChange)
{
    // Records have to be switched on for the records page to have a row to show later.
    auto service = StartService("[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    std::string journal;
    ASSERT_EQ(folder.Encodersim("reset", journal), 0);
    const std::string password = InstallSettings::Load(folder.Path()).AdminPassword;
    const std::string cookie = LogIn(password);
    ASSERT_FALSE(cookie.empty()) << Journal();
    const auto testPage = Console().Get("/test", {{"Cookie", cookie}});
    ASSERT_TRUE(testPage);
    // This one token serves all three posts of the test: write, read and password change.
    const std::string csrf = CsrfTokenOf(testPage->body);
    ASSERT_FALSE(csrf.empty()) << testPage->body;

    // Writing a card asks for the password again besides the session and the token. Building 00,
    // floor 02 and room 03 make up room 000203 in the answer.
    const auto written = Console().Post("/test/write", {{"Cookie", cookie}},
                                        httplib::Params{{"csrf", csrf},
                                                        {"password", password},
                                                        {"building", "00"},
                                                        {"floor", "02"},
                                                        {"room", "03"},
                                                        {"checkin", "2026-12-16 14:00:00"},
                                                        {"checkout", "2026-12-18 12:00:00"}});
    ASSERT_TRUE(written);
    EXPECT_EQ(written->status, 200);
    EXPECT_TRUE(Contains(written->body, "写卡（房间 000203）成功")) << written->body;
    const auto read = Console().Post("/test/read", {{"Cookie", cookie}}, httplib::Params{{"csrf", csrf}});
    ASSERT_TRUE(read);
    EXPECT_TRUE(Contains(read->body, "读卡成功，卡号 ")) << read->body;
    ASSERT_EQ(folder.Encodersim("journal", journal), 0);
    // The encoder is given only the room part, "03", and times without seconds: 14:00:00 arrives
    // as 14:00.
    EXPECT_TRUE(Contains(journal, "EncodeCard(\"03\", \"2026-12-16 14:00\", \"2026-12-18 12:00\"")) << journal;
    EXPECT_TRUE(Contains(journal, "ReadCard(")) << journal;

    // A card the PMS has issued shows on the records page.
    TestClient pms(port);
    pms.Send(IssueCardRequest("01", "0") + '\0');
    ASSERT_TRUE(pms.ReadResponse()) << Journal();
    const auto records = Console().Get("/records?register=R-17", {{"Cookie", cookie}});
    ASSERT_TRUE(records);
    EXPECT_EQ(records->status, 200);
    // The filter on R-17 must give exactly the PMS card; the card written from the test page is
    // not counted here.
    EXPECT_TRUE(Contains(records->body, "共 1 条")) << records->body;
    EXPECT_TRUE(Contains(records->body, "<td>000101</td>")) << records->body;
    EXPECT_TRUE(Contains(records->body, "<td>张三</td>")) << records->body;

    // Blanks and Chinese characters check that a password survives the form encoding, both when it
    // is set and at the next login.
    const std::string next = "控制台 新密码 2026";
    const auto changed = Console().Post("/settings/password", {{"Cookie", cookie}},
                                        httplib::Params{{"csrf", csrf}, {"current", password}, {"new", next},
                                                        {"confirm", next}});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200) << changed->body;
    // LogIn returns an empty string for a refusal, so the old password must give one and the new
    // password must not.
    EXPECT_TRUE(LogIn(password).empty());
    EXPECT_FALSE(LogIn(next).empty());

    EXPECT_EQ(service->Terminate(), 0) << Journal();
    const std::string log = folder.LogText();
    EXPECT_TRUE(Contains(log, "控制台测试：写卡（房间 000203）成功")) << log;
    EXPECT_TRUE(Contains(log, "，来自 127.0.0.1")) << log;
    EXPECT_TRUE(Contains(log, "127.0.0.1 的管理员密码更改成功")) << log;
    // Neither the old nor the new password may reach the log, though both were posted in the
    // change.
    EXPECT_FALSE(Contains(log, password));
    EXPECT_FALSE(Contains(log, next));
}

// A password set with the command line while the service runs counts from
// the next login on: the new one is taken, the old one refused, and the
// session opened with the old one has ended.
TEST_F(ConsoleTest, PasswordSetByTheCommandLineCountsWithoutARestart)
{
    auto service = StartService();
    const std::string password = InstallSettings::Load(folder.Path()).AdminPassword;
    const std::string cookie = LogIn(password);
    ASSERT_FALSE(cookie.empty()) << Journal();

    const std::string next = "Front desk 2026";
    // After the script, sh takes the program path as $0, "unused" as $1 and the password as $2.
    // The password thus needs no quoting inside the script, and printf hands it to the program on
    // standard input as one line.
    EXPECT_EQ(RunCommand({"/bin/sh", "-c", "printf '%s\\n' \"$2\" | \"$0\" --set-admin-password",
                          (folder / "lockgated").string(), "unused", next},
                         folder / "set.out"),
              0)
        << ReadBytes(folder / "set.out");

    // The old cookie is tried before any new login, so the redirect comes from the password change
    // alone.
    const auto oldSession = Console().Get("/log", {{"Cookie", cookie}});
    ASSERT_TRUE(oldSession);
    EXPECT_EQ(oldSession->status, 303) << "the old password's session has ended";
    EXPECT_EQ(PostLogin(password)->status, 401);
    const std::string fresh = LogIn(next);
    ASSERT_FALSE(fresh.empty()) << Journal();
    EXPECT_EQ(Console().Get("/log", {{"Cookie", fresh}})->status, 200);
    EXPECT_EQ(service->Terminate(), 0) << Journal();
}
