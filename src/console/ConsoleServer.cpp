#include "console/ConsoleServer.h"

#include "common/DateTime.h"
#include "common/TextCompare.h"
#include "config/DayLog.h"
#include "console/ConsoleBackend.h"
#include "console/ConsolePages.h"
#include "console/CookieHeader.h"
#include "console/EncoderTestBench.h"
#include "console/LiveLog.h"
#include "console/LoopbackPeer.h"
#include "console/MetricsText.h"
#include "console/WebText.h"
#include "doorlock/IssueRecordReader.h"

#include <httplib.h>

#include <sys/socket.h>

#include <deque>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>

namespace {

using namespace std::chrono_literals;

constexpr const char* HtmlType = "text/html; charset=utf-8";
// How long a connection may keep the server's stop waiting: a request
// that comes or goes this slowly is dropped.
constexpr time_t IoTimeoutSeconds = 2;
constexpr time_t KeepAliveSeconds = 2;
// How often a live log stream looks whether it should end.
constexpr auto StreamPass = 500ms;
// How long Start waits for the serving thread to take connections.
constexpr auto StartLimit = 5s;

std::string HealthJson(const std::vector<HealthCheck>& checks, bool ok)
{
    std::string json = "{\"status\":";
    json += ok ? "\"ok\"" : "\"fail\"";
    json += ",\"checks\":[";
    for (std::size_t i = 0; i < checks.size(); ++i) {
        if (i > 0)
            json += ',';
        json += "{\"name\":" + JsonString(checks[i].Name) + ",\"ok\":" + (checks[i].Ok ? "true" : "false") +
                ",\"detail\":" + JsonString(checks[i].Detail) + "}";
    }
    return json + "]}\n";
}

// The named fields of a request, the first value of each.
std::map<std::string, std::string> Fields(const httplib::Request& request, std::initializer_list<const char*> names)
{
    std::map<std::string, std::string> fields;
    for (const char* name : names)
        if (request.has_param(name))
            fields[name] = request.get_param_value(name);
    return fields;
}

// The test dialog's times: from an hour ago to two days on.
TestCardForm DefaultTestCard(const Clock& clock)
{
    TestCardForm card;
    const DateTime now = clock.Now();
    card.CheckIn = now.AddMinutes(-60).ToString();
    card.CheckOut = now.AddMinutes(2 * 1440).ToString();
    return card;
}

void Refuse(httplib::Response& response, int status, std::string_view text)
{
    response.status = status;
    response.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
}

} // namespace

// Who sent a request: the peer's address, and the session when it has one.
struct ConsoleServer::Caller {
    std::string Peer;
    bool Loopback = false;
    std::optional<SessionStore::Session> Session;

    ConsolePages::Visitor Visitor() const
    {
        return {Session.has_value(), Session ? Session->CsrfToken : std::string()};
    }
};

ConsoleServer::ConsoleServer(ConsoleSettings settings, const ConsoleBackend& backend, const RequestMetrics& metrics,
                             LiveLog& liveLog, const Clock& dayClock, SteadyNow steadyNow)
    : settings_(std::move(settings)),
      backend_(backend),
      metrics_(metrics),
      liveLog_(liveLog),
      dayClock_(dayClock),
      now_(std::move(steadyNow))
{
}

ConsoleServer::~ConsoleServer()
{
    Stop();
}

void ConsoleServer::Start()
{
    if (settings_.UsesHttps()) {
        auto secure = std::make_unique<httplib::SSLServer>(settings_.Certificate.c_str(), settings_.PrivateKey.c_str());
        if (!secure->is_valid())
            throw ConsoleNotStarted("网页控制台没有启动：无法使用 HTTPS 证书 " + settings_.Certificate.string() +
                                    " 或私钥 " + settings_.PrivateKey.string() +
                                    "（文件不存在、不可读、不是 PEM 格式，或证书与私钥不匹配）");
        server_ = std::move(secure);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // Each live log stream holds a thread while it lasts.
    server_->new_task_queue = [] { return new httplib::ThreadPool(LiveLog::MaxFollowers + 8); };
    server_->set_read_timeout(IoTimeoutSeconds);
    server_->set_write_timeout(IoTimeoutSeconds);
    server_->set_keep_alive_timeout(KeepAliveSeconds);
    server_->set_payload_max_length(64 * 1024);
    // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT,
    // which would let a second process share the port and its logins.
    server_->set_socket_options([](int socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_->set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                  {"X-Frame-Options", "DENY"},
                                  {"Referrer-Policy", "no-referrer"},
                                  {"Cache-Control", "no-store"},
                                  {"Content-Security-Policy",
                                   "default-src 'self'; frame-ancestors 'none'; form-action 'self'"}});
    Route();

    const std::string address = settings_.ListenAddress;
    if (settings_.Port == 0) {
        const int port = server_->bind_to_any_port(address);
        port_ = port > 0 ? static_cast<std::uint16_t>(port) : 0;
    } else if (server_->bind_to_port(address, settings_.Port)) {
        port_ = settings_.Port;
    }
    if (port_ == 0)
        throw ConsoleNotStarted("网页控制台没有启动：无法在 " + address + " 的端口 " +
                                std::to_string(settings_.Port) + " 上监听（端口已被占用，或地址不是本机的地址）");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing before the loop runs: wait for it, briefly.
    const auto deadline = std::chrono::steady_clock::now() + StartLimit;
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
}

void ConsoleServer::Stop()
{
    if (!thread_.joinable())
        return;
    stopping_ = true;
    liveLog_.Close();
    server_->stop();
    thread_.join();
}

std::string ConsoleServer::SessionCookie(const std::string& token, bool clear) const
{
    std::string cookie = std::string(CookieName) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/";
    if (clear)
        cookie += "; Max-Age=0";
    if (settings_.UsesHttps())
        cookie += "; Secure";
    return cookie;
}

ConsoleServer::Caller ConsoleServer::Identify(const httplib::Request& request)
{
    Caller caller{request.remote_addr, IsLoopbackPeer(request.remote_addr), std::nullopt};
    const std::string token = CookieValue(request.get_header_value("Cookie"), CookieName);
    if (!token.empty())
        caller.Session = sessions_.Find(token, now_());
    return caller;
}

// A POST must come from a page of the caller's own session: it carries
// that session's CSRF token, in the form or in a header.
bool ConsoleServer::RefuseForgedPost(const httplib::Request& request, httplib::Response& response)
{
    const Caller caller = Identify(request);
    if (!caller.Session) {
        Refuse(response, 401, "需要登录");
        return true;
    }
    const std::string sent = request.has_param("csrf") ? request.get_param_value("csrf")
                                                       : request.get_header_value("X-CSRF-Token");
    if (!SessionStore::SameToken(sent, caller.Session->CsrfToken)) {
        Refuse(response, 403, "请求缺少有效的 CSRF 令牌，已拒绝");
        return true;
    }
    return false;
}

void ConsoleServer::Route()
{
    using httplib::Request;
    using httplib::Response;
    server_->Get("/", [this](const Request& q, Response& r) { ShowStatus(q, r); });
    server_->Get("/healthz", [this](const Request& q, Response& r) { ShowHealth(q, r); });
    server_->Get("/metrics", [this](const Request& q, Response& r) { ShowMetrics(q, r); });
    server_->Get("/login", [this](const Request& q, Response& r) { ShowLogin(q, r); });
    server_->Post("/login", [this](const Request& q, Response& r) { LogIn(q, r); });
    server_->Post("/logout", [this](const Request& q, Response& r) {
        if (!RefuseForgedPost(q, r))
            LogOut(q, r);
    });
    server_->Get("/log", [this](const Request& q, Response& r) { ShowLog(q, r); });
    server_->Get("/records", [this](const Request& q, Response& r) { ShowRecords(q, r); });
    server_->Get("/test", [this](const Request& q, Response& r) { ShowTest(q, r); });
    for (const char* operation : {"open", "write", "read", "cancel"})
        server_->Post(std::string("/test/") + operation, [this, operation](const Request& q, Response& r) {
            if (!RefuseForgedPost(q, r))
                RunTest(q, r, operation);
        });
    server_->Get("/settings", [this](const Request& q, Response& r) { ShowSettings(q, r); });
    server_->Post("/settings/password", [this](const Request& q, Response& r) {
        if (!RefuseForgedPost(q, r))
            ChangePassword(q, r);
    });
    server_->Get("/events/log", [this](const Request& q, Response& r) { StreamLog(q, r); });
    server_->Get("/assets/console.css", [](const Request&, Response& r) {
        r.set_content(std::string(ConsolePages::StyleSheet), "text/css; charset=utf-8");
    });
    server_->Get("/assets/console.js", [](const Request&, Response& r) {
        r.set_content(std::string(ConsolePages::Script), "text/javascript; charset=utf-8");
    });
    server_->set_error_handler([](const Request&, Response& r) {
        if (r.status == 404)
            r.set_content(ConsolePages::MessagePage("找不到页面", "没有这个页面。", {}), HtmlType);
    });
    server_->set_exception_handler([](const Request&, Response& r, std::exception_ptr) {
        Refuse(r, 500, "内部错误");
    });
}

void ConsoleServer::ShowStatus(const httplib::Request& request, httplib::Response& response)
{
    const Caller caller = Identify(request);
    if (!caller.Loopback && !caller.Session)
        return response.set_redirect("/login", 303);
    response.set_content(ConsolePages::StatusPage(backend_.Status(), caller.Visitor()), HtmlType);
}

void ConsoleServer::ShowHealth(const httplib::Request& request, httplib::Response& response)
{
    const Caller caller = Identify(request);
    if (!caller.Loopback && !caller.Session)
        return Refuse(response, 401, "需要登录");
    const std::vector<HealthCheck> checks = backend_.Health();
    const bool ok = std::all_of(checks.begin(), checks.end(), [](const HealthCheck& check) { return check.Ok; });
    response.status = ok ? 200 : 503;
    response.set_content(HealthJson(checks, ok), "application/json");
}

void ConsoleServer::ShowMetrics(const httplib::Request& request, httplib::Response& response)
{
    const Caller caller = Identify(request);
    if (!caller.Loopback && !caller.Session)
        return Refuse(response, 401, "需要登录");
    response.set_content(MetricsText(backend_.Status(), metrics_), "text/plain; version=0.0.4; charset=utf-8");
}

void ConsoleServer::ShowLogin(const httplib::Request& request, httplib::Response& response)
{
    if (Identify(request).Session)
        return response.set_redirect("/log", 303);
    response.set_content(ConsolePages::LoginPage({}), HtmlType);
}

void ConsoleServer::LogIn(const httplib::Request& request, httplib::Response& response)
{
    const std::string& peer = request.remote_addr;
    if (!limiter_.Allowed(peer, now_())) {
        backend_.Log("网页控制台：来自 " + peer + " 的登录尝试过于频繁，已拒绝");
        response.status = 429;
        response.set_header("Retry-After", std::to_string(LoginLimiter::Window.count()));
        response.set_content(ConsolePages::LoginPage("密码错误次数太多，请一分钟后再试。"), HtmlType);
        return;
    }
    const std::string password = request.get_param_value("password");
    if (!backend_.CheckPassword(TrimBlanksAndControls(password))) {
        limiter_.Failed(peer, now_());
        backend_.Log("网页控制台：来自 " + peer + " 的登录失败（密码错误）");
        response.status = 401;
        response.set_content(ConsolePages::LoginPage("密码错误！"), HtmlType);
        return;
    }
    limiter_.Succeeded(peer);
    const SessionStore::Session session = sessions_.Create(now_());
    backend_.Log("网页控制台：来自 " + peer + " 的管理员登录成功");
    response.set_header("Set-Cookie", SessionCookie(session.Token, false));
    response.set_redirect("/log", 303);
}

void ConsoleServer::LogOut(const httplib::Request& request, httplib::Response& response)
{
    const Caller caller = Identify(request);
    sessions_.End(caller.Session->Token);
    backend_.Log("网页控制台：来自 " + caller.Peer + " 的管理员退出登录");
    response.set_header("Set-Cookie", SessionCookie("", true));
    response.set_redirect("/login", 303);
}

void ConsoleServer::ShowLog(const httplib::Request& request, httplib::Response& response)
{
    const Caller caller = Identify(request);
    if (!caller.Session)
        return response.set_redirect("/login", 303);
    ConsolePages::DayLogView view;
    view.Query = request.get_param_value("q");
    std::optional<DateTime> day = dayClock_.Now();
    if (request.has_param("day") && !request.get_param_value("day").empty()) {
        view.Day = request.get_param_value("day");
        day = DateTime::ParseCompactDate(view.Day);
    }
    if (!day) {
        view.Problem = "日期应写成 yyyymmdd，例如 20260314。";
    } else {
        const std::string shown = day->ToString();
        view.Day = shown.substr(0, 4) + shown.substr(5, 2) + shown.substr(8, 2);
        std::deque<std::string> lines;
        const auto keep = [&](std::string_view line) {
            if (line.find(view.Query) == std::string_view::npos)
                return;
            lines.emplace_back(line);
            if (lines.size() > MaxDayLogLines) {
                lines.pop_front();
                ++view.Omitted;
            }
        };
        std::ostringstream ignored;
        if (ReadDayLog(backend_.LogFolder(), *day, keep, ignored) != 0)
            view.Problem = "没有 " + shown.substr(0, 10) + " 的日志，或日志无法读取。";
        view.Lines.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    }
    response.set_content(ConsolePages::LogPage(view, caller.Visitor()), HtmlType);
}

void ConsoleServer::StreamLog(const httplib::Request& request, httplib::Response& response)
{
    const Caller caller = Identify(request);
    if (!caller.Session)
        return Refuse(response, 401, "需要登录");
    std::shared_ptr<LiveLog::Follower> follower = liveLog_.Follow();
    if (!follower)
        return Refuse(response, 503, "同时查看实时信息的页面太多，请稍后再试");
    const std::string token = caller.Session->Token;
    response.set_header("X-Accel-Buffering", "no");
    // Exactly this type: the server compresses any other text/* for a
    // browser that accepts it, which would hold the events back. An event
    // stream is UTF-8 by definition.
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, follower, token, first = true](std::size_t, httplib::DataSink& sink) mutable {
            // A comment at once, so that the browser sees the stream open.
            if (std::exchange(first, false)) {
                const std::string_view hello = ": lockgate\n\n";
                return sink.write(hello.data(), hello.size());
            }
            // The stream ends with the server, or when its session does.
            if (stopping_ || !sessions_.Find(token, now_()))
                return false;
            const std::optional<LiveLog::Lines> lines = follower->Take(StreamPass);
            if (!lines)
                return false;
            std::string text;
            if (lines->Dropped > 0)
                text += ServerSentEvent("dropped", std::to_string(lines->Dropped));
            for (const std::string& line : lines->Texts)
                text += ServerSentEvent({}, line);
            return text.empty() || sink.write(text.data(), text.size());
        },
        [follower](bool) mutable { follower.reset(); });
}

void ConsoleServer::ShowRecords(const httplib::Request& request, httplib::Response& response)
{
    const Caller caller = Identify(request);
    if (!caller.Session)
        return response.set_redirect("/login", 303);
    const std::map<std::string, std::string> fields = Fields(request, {"room", "day", "register", "page"});
    ConsolePages::RecordsView view;
    const auto field = [&fields](const char* name) {
        const auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    };
    view.Room = field("room");
    view.Day = field("day");
    view.RegisterId = field("register");
    view.PageSize = IssueRecordReader::PageSize;
    const std::optional<IssueRecordFilter> filter = IssueRecordFilter::FromFields(fields, view.Problem);
    std::optional<IssueRecordPage> found;
    if (filter && backend_.RecordStore().empty()) {
        view.Problem = "没有发卡记录库。";
    } else if (filter) {
        view.Page = filter->Page;
        try {
            found = IssueRecordReader(backend_.RecordStore()).Read(*filter);
            view.Found = &*found;
        } catch (const std::exception& e) {
            view.Problem = std::string("无法读取发卡记录库：") + e.what();
        }
    } else {
        response.status = 400;
    }
    response.set_content(ConsolePages::RecordsPage(view, caller.Visitor()), HtmlType);
}

void ConsoleServer::ShowTest(const httplib::Request& request, httplib::Response& response)
{
    const Caller caller = Identify(request);
    if (!caller.Session)
        return response.set_redirect("/login", 303);
    ConsolePages::TestView view;
    view.HasDriver = backend_.Doorlock() != nullptr;
    view.Card = DefaultTestCard(dayClock_);
    response.set_content(ConsolePages::TestPage(view, caller.Visitor()), HtmlType);
}

// One test operation on the encoder; the outcome is shown and logged with
// the peer's address. A busy encoder answers at once with 503.
void ConsoleServer::RunTest(const httplib::Request& request, httplib::Response& response, std::string_view operation)
{
    const Caller caller = Identify(request);
    ConsolePages::TestView view;
    view.Card = DefaultTestCard(dayClock_);
    TBaseDoorlock* driver = backend_.Doorlock();
    if (!driver) {
        view.HasDriver = false;
        response.status = 409;
        return response.set_content(ConsolePages::TestPage(view, caller.Visitor()), HtmlType);
    }
    EncoderTestBench bench(*driver, backend_.CardIssuer());
    if (operation == "write") {
        const std::map<std::string, std::string> fields =
            Fields(request, {"building", "floor", "room", "checkin", "checkout"});
        for (const auto& [name, field] : {std::pair{"building", &view.Card.Building}, std::pair{"floor", &view.Card.Floor},
                                          std::pair{"room", &view.Card.Room}, std::pair{"checkin", &view.Card.CheckIn},
                                          std::pair{"checkout", &view.Card.CheckOut}})
            if (const auto found = fields.find(name); found != fields.end())
                *field = found->second;
        view.Card.Copy = request.has_param("copy");
        view.Outcome = bench.Write(view.Card);
    } else if (operation == "open") {
        view.Outcome = bench.Open();
    } else if (operation == "read") {
        view.Outcome = bench.Read();
    } else {
        view.Outcome = bench.Cancel();
    }
    backend_.Log("控制台测试：" + view.Outcome->Text + "，来自 " + caller.Peer);
    if (view.Outcome->Outcome == EncoderTestOutcome::Result::Busy) {
        response.status = 503;
        response.set_header("Retry-After", "1");
    }
    response.set_content(ConsolePages::TestPage(view, caller.Visitor()), HtmlType);
}

void ConsoleServer::ShowSettings(const httplib::Request& request, httplib::Response& response)
{
    const Caller caller = Identify(request);
    if (!caller.Session)
        return response.set_redirect("/login", 303);
    response.set_content(ConsolePages::SettingsPage({backend_.SettingsLines(), {}, false}, caller.Visitor()), HtmlType);
}

// Checked and stored as the window's dialogs do: the current password
// first (its failures count as failed logins), then the new one twice,
// trimmed of blanks. Other sessions end with the old password; this one
// stays. Neither password is ever logged or shown.
void ConsoleServer::ChangePassword(const httplib::Request& request, httplib::Response& response)
{
    const Caller caller = Identify(request);
    ConsolePages::SettingsView view;
    const auto answer = [&](int status, std::string result) {
        response.status = status;
        view.PasswordResult = std::move(result);
        view.Lines = backend_.SettingsLines();
        response.set_content(ConsolePages::SettingsPage(view, caller.Visitor()), HtmlType);
    };
    const std::string prefix = "网页控制台：来自 " + caller.Peer + " 的管理员密码更改";
    if (!limiter_.Allowed(caller.Peer, now_())) {
        backend_.Log(prefix + "被拒绝（密码错误次数太多）");
        response.set_header("Retry-After", std::to_string(LoginLimiter::Window.count()));
        return answer(429, "密码错误次数太多，请一分钟后再试。");
    }
    if (!backend_.CheckPassword(TrimBlanksAndControls(request.get_param_value("current")))) {
        limiter_.Failed(caller.Peer, now_());
        backend_.Log(prefix + "失败（当前密码错误）");
        return answer(403, "当前密码错误！");
    }
    const std::string entered = request.get_param_value("new");
    const std::string_view password = TrimBlanksAndControls(entered);
    if (password != TrimBlanksAndControls(request.get_param_value("confirm"))) {
        backend_.Log(prefix + "失败（两次输入的新密码不一致）");
        return answer(400, "您两次输入的密码不一致，请重新输入！");
    }
    if (password.empty()) {
        backend_.Log(prefix + "失败（新密码为空）");
        return answer(400, "新密码不能为空。");
    }
    if (const std::string problem = backend_.ChangePassword(password); !problem.empty()) {
        backend_.Log(prefix + "失败：" + problem);
        return answer(500, problem);
    }
    sessions_.EndAllBut(caller.Session->Token);
    backend_.Log(prefix + "成功，其他登录已结束");
    view.PasswordChanged = true;
    answer(200, "管理员密码更改成功！");
}
