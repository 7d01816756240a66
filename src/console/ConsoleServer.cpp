#include "console/ConsoleServer.h"

#include "common/DateTime.h"
#include "config/IniFile.h"
#include "common/TextCompare.h"
#include "config/DayLog.h"
#include "config/SysOption.h"
#include "console/ConsoleBackend.h"
#include "console/ConsolePages.h"
#include "console/CookieHeader.h"
#include "console/DeviceToken.h"
#include "console/EncoderTestBench.h"
#include "console/HostHeader.h"
#include "console/LiveLog.h"
#include "console/LoopbackPeer.h"
#include "console/MetricsText.h"
#include "console/WebText.h"
#include "doorlock/IssueRecordReader.h"
#include "net/DescriptorLimit.h"

#include <sodium.h>

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>

namespace {

using namespace std::chrono_literals;

constexpr const char* HtmlType = "text/html; charset=utf-8";
// How often a live log stream looks whether it should end.
constexpr auto StreamPass = 500ms;
// How long a login page's token may be used.
constexpr auto LoginTokenLimit = std::chrono::hours(12);
// Refused logins are written to the log at most this often, counted.
constexpr auto RefusalLogInterval = std::chrono::seconds(10);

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

// The named fields of a request's form, the first value of each.
std::map<std::string, std::string> Fields(const HttpRequest& request, std::initializer_list<const char*> names)
{
    std::map<std::string, std::string> fields;
    for (const char* name : names)
        if (const auto found = request.Form.find(name); found != request.Form.end())
            fields[name] = found->second;
    return fields;
}

// The same from the query.
std::map<std::string, std::string> QueryFields(const HttpRequest& request, std::initializer_list<const char*> names)
{
    std::map<std::string, std::string> fields;
    for (const char* name : names)
        if (const auto found = request.Query.find(name); found != request.Query.end())
            fields[name] = found->second;
    return fields;
}

void CheckKeyFile(const std::filesystem::path& key)
{
    if (const std::optional<std::string> problem = PrivateKeyOpenToOthers(key))
        throw ConsoleNotStarted("网页控制台没有启动：" + *problem);
}

std::optional<std::string> ReadWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

// A log line as the page shows it: at most ConsoleServer::MaxDayLogLineBytes,
// cut at a character's start.
std::string PageLine(std::string_view line)
{
    if (line.size() <= ConsoleServer::MaxDayLogLineBytes)
        return std::string(line);
    std::size_t cut = ConsoleServer::MaxDayLogLineBytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(line.substr(0, cut)) + "…（本行共 " + std::to_string(line.size()) + " 字节，已截断）";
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

void Refuse(HttpResponse& response, int status, std::string_view text)
{
    response.Status = status;
    response.Body = std::string(text) + "\n";
    response.ContentType = "text/plain; charset=utf-8";
}

void Html(HttpResponse& response, std::string page)
{
    response.Body = std::move(page);
    response.ContentType = HtmlType;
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
                             LiveLog& liveLog, const Clock& dayClock, SteadyNow steadyNow, HttpLimits limits)
    : settings_(std::move(settings)),
      backend_(backend),
      metrics_(metrics),
      liveLog_(liveLog),
      dayClock_(dayClock),
      now_(std::move(steadyNow)),
      limits_(limits),
      loginKey_(SessionStore::RandomToken()),
      loginsRefused_(RefusalLogInterval,
                     [](std::size_t count, std::string_view peers) {
                         return "网页控制台：拒绝了 " + std::to_string(count) +
                                " 次登录尝试（次数太多、登录页面已过期或服务器正忙），来自 " + std::string(peers);
                     },
                     [&backend](std::string_view line) { backend.Log(line); })
{
}

ConsoleServer::~ConsoleServer()
{
    Stop();
}

void ConsoleServer::Start()
{
    std::optional<HttpsCredentials> credentials;
    if (settings_.UsesHttps()) {
        CheckKeyFile(settings_.PrivateKey);
        const std::optional<std::string> certificate = ReadWhole(settings_.Certificate);
        const std::optional<std::string> key = ReadWhole(settings_.PrivateKey);
        if (!certificate || !key)
            throw ConsoleNotStarted("网页控制台没有启动：无法读取 HTTPS 证书 " + settings_.Certificate.string() +
                                    " 或私钥 " + settings_.PrivateKey.string());
        credentials = HttpsCredentials{*certificate, *key};
    }
    std::vector<std::pair<std::string, std::string>> headers{
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
        {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; form-action 'self'"}};
    if (settings_.UsesHttps())
        headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
    // A connection is a descriptor: the console takes at most a 32nd of
    // those still free, so that the PMS listener (which keeps a reserve of
    // its own), the log, the store and the encoder host's pipes never run
    // short for its sake.
    HttpLimits limits = limits_;
    const std::uint64_t open = OpenDescriptors(), most = DescriptorLimit();
    const std::uint64_t share = most > open ? (most - open) / 32 : 0;
    limits.Connections = std::min(limits.Connections, static_cast<std::size_t>(std::max<std::uint64_t>(share, 4)));
    limits.ConnectionsPerAddress = std::min(limits.ConnectionsPerAddress, limits.Connections);
    server_ = std::make_unique<HttpServer>(
        limits, [this](const Request& q, Response& r) { Dispatch(q, r); }, std::move(headers));
    try {
        server_->Start(settings_.ListenAddress, settings_.Port, credentials);
    } catch (const HttpNotStarted&) {
        server_.reset();
        if (credentials)
            throw ConsoleNotStarted("网页控制台没有启动：无法使用 HTTPS 证书 " + settings_.Certificate.string() +
                                    " 或私钥 " + settings_.PrivateKey.string() +
                                    "（不是 PEM 格式，或证书与私钥不匹配），或无法在 " + settings_.ListenAddress +
                                    " 的端口 " + std::to_string(settings_.Port) + " 上监听");
        throw ConsoleNotStarted("网页控制台没有启动：无法在 " + settings_.ListenAddress + " 的端口 " +
                                std::to_string(settings_.Port) + " 上监听（端口已被占用，或地址不是本机的地址）");
    }
    port_ = server_->Port();
}

void ConsoleServer::Stop()
{
    if (!server_)
        return;
    stopping_ = true;
    liveLog_.Close();
    server_->Stop();
    server_.reset();
    loginsRefused_.Flush();
}

std::string ConsoleServer::Cookie() const
{
    return settings_.UsesHttps() ? SecureCookieName : CookieName;
}

std::string ConsoleServer::SessionCookie(const std::string& token, bool clear) const
{
    std::string cookie = Cookie() + "=" + token + "; HttpOnly; SameSite=Strict; Path=/";
    if (clear)
        cookie += "; Max-Age=0";
    if (settings_.UsesHttps())
        cookie += "; Secure";
    return cookie;
}

// The login page's token: a random nonce and the time it was made, signed
// with a key of this run. A page of another origin cannot read one, so it
// cannot post a login that counts against the administrator's address.
std::string ConsoleServer::LoginToken() const
{
    const auto made = std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
    const std::string body = SessionStore::RandomToken().substr(0, 32) + "." + std::to_string(made);
    unsigned char tag[crypto_auth_BYTES];
    unsigned char key[crypto_auth_KEYBYTES] = {};
    std::copy_n(loginKey_.data(), std::min(loginKey_.size(), sizeof key), key);
    crypto_auth(tag, reinterpret_cast<const unsigned char*>(body.data()), body.size(), key);
    char hex[crypto_auth_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, tag, sizeof tag);
    return body + "." + hex;
}

bool ConsoleServer::ValidLoginToken(const std::string& token) const
{
    const std::size_t dot = token.rfind('.');
    if (dot == std::string::npos || token.size() - dot - 1 != crypto_auth_BYTES * 2)
        return false;
    const std::string body = token.substr(0, dot);
    unsigned char tag[crypto_auth_BYTES];
    if (sodium_hex2bin(tag, sizeof tag, token.data() + dot + 1, crypto_auth_BYTES * 2, nullptr, nullptr, nullptr) != 0)
        return false;
    unsigned char key[crypto_auth_KEYBYTES] = {};
    std::copy_n(loginKey_.data(), std::min(loginKey_.size(), sizeof key), key);
    if (crypto_auth_verify(tag, reinterpret_cast<const unsigned char*>(body.data()), body.size(), key) != 0)
        return false;
    const std::int64_t made = StrToIntDef(body.substr(body.find('.') + 1), -1);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
    return made >= 0 && now >= made && std::chrono::seconds(now - made) < LoginTokenLimit;
}

std::string ConsoleServer::DeviceName() const
{
    return settings_.UsesHttps() ? SecureDeviceCookieName : DeviceCookieName;
}

std::string ConsoleServer::DeviceCookie(const std::string& passwordStamp) const
{
    std::string cookie = DeviceName() + "=" + DeviceToken::Make(passwordStamp) +
                         "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(DeviceLifetime).count());
    if (settings_.UsesHttps())
        cookie += "; Secure";
    return cookie;
}

// A browser with a device token counts its attempts under the token's
// nonce, apart from everyone else's; any other under its address.
ConsoleServer::Attempt ConsoleServer::AttemptOf(const Request& request, const std::string& passwordStamp) const
{
    if (const auto nonce = DeviceToken::NonceOf(CookieValue(request.Header("Cookie"), DeviceName()), passwordStamp))
        return {"device " + *nonce, true};
    return {AddressKey(request.Peer), false};
}

ConsoleServer::Caller ConsoleServer::Identify(const Request& request, bool extend)
{
    Caller caller{request.Peer, IsLoopbackPeer(request.Peer), std::nullopt};
    const std::string token = CookieValue(request.Header("Cookie"), Cookie());
    if (!token.empty())
        caller.Session = FindSession(token, extend);
    return caller;
}

// A session lives only under the password it was opened with: once another
// program (the command line, the window) or another session has stored a
// new one, the session ends at its next request. The stored password is
// read only for a token that names a session.
std::optional<SessionStore::Session> ConsoleServer::FindSession(const std::string& token, bool extend)
{
    const std::lock_guard lock(passwordMutex_);
    std::optional<SessionStore::Session> session = sessions_.Find(token, now_(), extend);
    if (session && session->PasswordStamp != backend_.PasswordStamp()) {
        sessions_.End(token);
        session.reset();
    }
    return session;
}

// A browser sends the name it reached the console by. A name that is not
// this server's is a page of another site that has pointed its own name
// at this address (DNS rebinding): it gets nothing.
bool ConsoleServer::AllowedHost(const Request& request) const
{
    std::vector<std::string> names{settings_.ListenAddress, request.LocalHost};
    if (!settings_.HostName.empty())
        names.push_back(settings_.HostName);
    return IsConsoleHost(request.Header("Host"), names);
}

// A POST must come from a page of the caller's own session: it carries
// that session's CSRF token in its form, or in a header.
bool ConsoleServer::RefuseForgedPost(const Request& request, Response& response)
{
    const Caller caller = Identify(request);
    if (!caller.Session) {
        Refuse(response, 401, "需要登录");
        return true;
    }
    const auto field = request.Form.find("csrf");
    const std::string sent = field != request.Form.end() ? field->second : request.Header("X-CSRF-Token");
    if (!SessionStore::SameToken(sent, caller.Session->CsrfToken)) {
        Refuse(response, 403, "请求缺少有效的 CSRF 令牌，已拒绝");
        return true;
    }
    return false;
}

// The administrator password asked again before a step that changes a
// card; its failures count as failed logins. problem says why it failed.
bool ConsoleServer::PasswordAgain(const Request& request, const Caller& caller, std::string& problem)
{
    const Attempt attempt = AttemptOf(request, backend_.PasswordStamp());
    const LoginLimiter::Verdict verdict = limiter_.Begin(attempt.Key, now_(), attempt.Known);
    if (verdict != LoginLimiter::Verdict::Go) {
        loginsRefused_.Add(caller.Peer);
        problem = verdict == LoginLimiter::Verdict::Busy ? "服务器正在核对其他密码，请稍后再试。"
                                                         : "密码错误次数太多，请一分钟后再试。";
        return false;
    }
    const bool right = backend_.CheckPassword(TrimBlanksAndControls(request.FormValue("password")));
    limiter_.Finish(attempt.Key, right, attempt.Known);
    if (!right)
        problem = "管理员密码错误，没有执行。";
    return right;
}

void ConsoleServer::Dispatch(const Request& q, Response& r)
{
    if (!AllowedHost(q))
        return Refuse(r, 421, "这个地址不是本服务器的名称");
    const std::string& path = q.Path;
    const bool get = q.Method == "GET" || q.Method == "HEAD";
    const bool post = q.Method == "POST";
    if (get && path == "/")
        return ShowStatus(q, r);
    if (get && path == "/healthz")
        return ShowHealth(q, r);
    if (get && path == "/metrics")
        return ShowMetrics(q, r);
    if (get && path == "/login")
        return ShowLogin(q, r);
    if (post && path == "/login")
        return LogIn(q, r);
    if (post && path == "/logout")
        return RefuseForgedPost(q, r) ? void() : LogOut(q, r);
    if (get && path == "/log")
        return ShowLog(q, r);
    if (get && path == "/records")
        return ShowRecords(q, r);
    if (get && path == "/test")
        return ShowTest(q, r);
    for (const char* operation : {"open", "write", "read", "cancel"})
        if (post && path == std::string("/test/") + operation)
            return RefuseForgedPost(q, r) ? void() : RunTest(q, r, operation);
    if (get && path == "/settings")
        return ShowSettings(q, r);
    if (post && path == "/settings/password")
        return RefuseForgedPost(q, r) ? void() : ChangePassword(q, r);
    if (get && path == "/events/log")
        return StreamLog(q, r);
    if (get && path == "/assets/console.css") {
        r.Body = std::string(ConsolePages::StyleSheet);
        r.ContentType = "text/css; charset=utf-8";
        return;
    }
    if (get && path == "/assets/console.js") {
        r.Body = std::string(ConsolePages::Script);
        r.ContentType = "text/javascript; charset=utf-8";
        return;
    }
    r.Status = 404;
    Html(r, ConsolePages::MessagePage("找不到页面", "没有这个页面。", {}));
}

void ConsoleServer::ShowStatus(const Request& request, Response& response)
{
    // The page's own refresh does not keep a session alive.
    const Caller caller = Identify(request, request.QueryValue("auto") != "1");
    if (!caller.Loopback && !caller.Session)
        return response.Redirect("/login");
    Html(response, ConsolePages::StatusPage(backend_.Status(), caller.Visitor()));
}

void ConsoleServer::ShowHealth(const Request& request, Response& response)
{
    const Caller caller = Identify(request, false);
    if (!caller.Loopback && !caller.Session)
        return Refuse(response, 401, "需要登录");
    const std::vector<HealthCheck> checks = backend_.Health();
    const bool ok = std::all_of(checks.begin(), checks.end(), [](const HealthCheck& check) { return check.Ok; });
    response.Status = ok ? 200 : 503;
    response.Body = HealthJson(checks, ok);
    response.ContentType = "application/json";
}

void ConsoleServer::ShowMetrics(const Request& request, Response& response)
{
    const Caller caller = Identify(request, false);
    if (!caller.Loopback && !caller.Session)
        return Refuse(response, 401, "需要登录");
    response.Body = MetricsText(backend_.Status(), metrics_);
    response.ContentType = "text/plain; version=0.0.4; charset=utf-8";
}

void ConsoleServer::ShowLogin(const Request& request, Response& response, std::string_view problem)
{
    if (problem.empty() && Identify(request).Session)
        return response.Redirect("/log");
    Html(response, ConsolePages::LoginPage(problem, LoginToken()));
}

// The login page's token first, then the limits, and only then the
// password's hash: what is refused costs nothing and counts for nothing.
// Refusals are logged counted, once per RefusalLogInterval.
void ConsoleServer::LogIn(const Request& request, Response& response)
{
    const std::string& peer = request.Peer;
    if (!ValidLoginToken(request.FormValue("login"))) {
        loginsRefused_.Add(peer);
        response.Status = 403;
        return ShowLogin(request, response, "登录页面已过期，请重新输入密码。");
    }
    // Taken before the check: should the password change in between, the
    // session is of the old one and ends at once rather than outlive it.
    const std::string stamp = backend_.PasswordStamp();
    const Attempt attempt = AttemptOf(request, stamp);
    const LoginLimiter::Verdict verdict = limiter_.Begin(attempt.Key, now_(), attempt.Known);
    if (verdict != LoginLimiter::Verdict::Go) {
        loginsRefused_.Add(peer);
        const bool busy = verdict == LoginLimiter::Verdict::Busy;
        response.Status = busy ? 503 : 429;
        response.SetHeader("Retry-After", busy ? "1" : std::to_string(LoginLimiter::Window.count()));
        return ShowLogin(request, response,
                         busy ? "服务器正在核对其他登录，请稍后再试。" : "密码错误次数太多，请一分钟后再试。");
    }
    const bool right = backend_.CheckPassword(TrimBlanksAndControls(request.FormValue("password")));
    limiter_.Finish(attempt.Key, right, attempt.Known);
    if (!right) {
        backend_.Log("网页控制台：来自 " + peer + " 的登录失败（密码错误）");
        response.Status = 401;
        return ShowLogin(request, response, "密码错误！");
    }
    const SessionStore::Session session = sessions_.Create(now_(), stamp);
    backend_.Log("网页控制台：来自 " + peer + " 的管理员登录成功");
    response.SetHeader("Set-Cookie", SessionCookie(session.Token, false));
    response.SetHeader("Set-Cookie", DeviceCookie(stamp));
    response.Redirect("/log");
}

void ConsoleServer::LogOut(const Request& request, Response& response)
{
    const Caller caller = Identify(request);
    sessions_.End(caller.Session->Token);
    backend_.Log("网页控制台：来自 " + caller.Peer + " 的管理员退出登录");
    response.SetHeader("Set-Cookie", SessionCookie("", true));
    response.Redirect("/login");
}

// The last MaxDayLogLines matching lines before the skip newest ones, each
// cut to MaxDayLogLineBytes and together at most MaxDayLogBytes: a page
// costs a bounded amount whatever the log holds. The day is read twice,
// to count and then to take, so that nothing else is held.
void ConsoleServer::ShowLog(const Request& request, Response& response)
{
    const Caller caller = Identify(request);
    if (!caller.Session)
        return response.Redirect("/login");
    ConsolePages::DayLogView view;
    view.Query = request.QueryValue("q");
    view.Skip = static_cast<std::size_t>(std::max<std::int32_t>(0, StrToIntDef(request.QueryValue("skip"), 0)));
    std::optional<DateTime> day = dayClock_.Now();
    if (!request.QueryValue("day").empty()) {
        view.Day = request.QueryValue("day");
        day = DateTime::ParseCompactDate(view.Day);
    }
    if (!day) {
        view.Problem = "日期应写成 yyyymmdd，例如 20260314。";
        return Html(response, ConsolePages::LogPage(view, caller.Visitor()));
    }
    const std::string shown = day->ToString();
    view.Day = shown.substr(0, 4) + shown.substr(5, 2) + shown.substr(8, 2);
    const auto matches = [&](std::string_view line) { return line.find(view.Query) != std::string_view::npos; };
    std::size_t total = 0;
    std::ostringstream ignored;
    if (ReadDayLog(backend_.LogFolder(), *day, [&](std::string_view line) { total += matches(line); }, ignored) != 0) {
        view.Problem = "没有 " + shown.substr(0, 10) + " 的日志，或日志无法读取。";
        return Html(response, ConsolePages::LogPage(view, caller.Visitor()));
    }
    view.Skip = std::min(view.Skip, total);
    const std::size_t end = total - view.Skip;
    const std::size_t begin = end > MaxDayLogLines ? end - MaxDayLogLines : 0;
    std::deque<std::string> lines;
    std::size_t bytes = 0, index = 0;
    ReadDayLog(
        backend_.LogFolder(), *day,
        [&](std::string_view line) {
            if (!matches(line))
                return;
            if (index >= begin && index < end) {
                lines.push_back(PageLine(line));
                bytes += lines.back().size();
                while (bytes > MaxDayLogBytes && !lines.empty()) {
                    bytes -= lines.front().size();
                    lines.pop_front();
                }
            }
            ++index;
        },
        ignored);
    const std::size_t taken = std::min(lines.size(), end);
    view.Omitted = end - taken;
    view.Lines.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    Html(response, ConsolePages::LogPage(view, caller.Visitor()));
}

void ConsoleServer::StreamLog(const Request& request, Response& response)
{
    // A stream does not keep its session alive; it ends with it.
    const Caller caller = Identify(request, false);
    if (!caller.Session)
        return Refuse(response, 401, "需要登录");
    std::shared_ptr<LiveLog::Follower> follower = liveLog_.Follow();
    if (!follower)
        return Refuse(response, 503, "同时查看实时信息的页面太多，请稍后再试");
    const std::string token = caller.Session->Token;
    response.SetHeader("X-Accel-Buffering", "no");
    // An event stream is UTF-8 by definition.
    response.ContentType = "text/event-stream";
    response.Stream = [this, follower, token, first = true]() mutable -> std::optional<std::string> {
        // A comment at once, so that the browser sees the stream open.
        if (std::exchange(first, false))
            return std::string(": lockgate\n\n");
        if (stopping_ || !FindSession(token, false))
            return std::nullopt;
        const std::optional<LiveLog::Lines> lines = follower->Take(StreamPass);
        if (!lines)
            return std::nullopt;
        std::string text;
        if (lines->Dropped > 0)
            text += ServerSentEvent("dropped", std::to_string(lines->Dropped));
        for (const std::string& line : lines->Texts)
            text += ServerSentEvent({}, line);
        return text;
    };
}

void ConsoleServer::ShowRecords(const Request& request, Response& response)
{
    const Caller caller = Identify(request);
    if (!caller.Session)
        return response.Redirect("/login");
    const std::map<std::string, std::string> fields = QueryFields(request, {"room", "day", "register", "page"});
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
        response.Status = 400;
    }
    Html(response, ConsolePages::RecordsPage(view, caller.Visitor()));
}

void ConsoleServer::ShowTest(const Request& request, Response& response)
{
    const Caller caller = Identify(request);
    if (!caller.Session)
        return response.Redirect("/login");
    ConsolePages::TestView view;
    view.HasDriver = backend_.Doorlock() != nullptr;
    view.Card = DefaultTestCard(dayClock_);
    Html(response, ConsolePages::TestPage(view, caller.Visitor()));
}

// One test operation on the encoder; the outcome is shown and logged with
// the peer's address. Writing and erasing a card, which may undo a
// guest's card, need the administrator password again. A busy encoder
// answers at once with 503.
void ConsoleServer::RunTest(const Request& request, Response& response, std::string_view operation)
{
    const Caller caller = Identify(request);
    ConsolePages::TestView view;
    view.Card = DefaultTestCard(dayClock_);
    TBaseDoorlock* driver = backend_.Doorlock();
    if (!driver) {
        view.HasDriver = false;
        response.Status = 409;
        return Html(response, ConsolePages::TestPage(view, caller.Visitor()));
    }
    if (operation == "write" || operation == "cancel") {
        std::string problem;
        if (!PasswordAgain(request, caller, problem)) {
            backend_.Log("控制台测试：" + std::string(operation == "write" ? "写卡" : "销卡") + "被拒绝（" + problem +
                         "），来自 " + caller.Peer);
            view.Outcome = EncoderTestOutcome{EncoderTestOutcome::Result::Failed, problem, std::nullopt};
            response.Status = 403;
            return Html(response, ConsolePages::TestPage(view, caller.Visitor()));
        }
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
        view.Card.Copy = request.Form.contains("copy");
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
        response.Status = 503;
        response.SetHeader("Retry-After", "1");
    }
    Html(response, ConsolePages::TestPage(view, caller.Visitor()));
}

void ConsoleServer::ShowSettings(const Request& request, Response& response)
{
    const Caller caller = Identify(request);
    if (!caller.Session)
        return response.Redirect("/login");
    Html(response, ConsolePages::SettingsPage({backend_.SettingsLines(), {}, false}, caller.Visitor()));
}

// Checked and stored as the window's dialogs do: the current password
// first (its failures count as failed logins), then the new one twice,
// trimmed of blanks, and long enough. Other sessions end with the old
// password; this one stays. Neither password is ever logged or shown.
void ConsoleServer::ChangePassword(const Request& request, Response& response)
{
    const Caller caller = Identify(request);
    ConsolePages::SettingsView view;
    const auto answer = [&](int status, std::string result) {
        response.Status = status;
        view.PasswordResult = std::move(result);
        view.Lines = backend_.SettingsLines();
        Html(response, ConsolePages::SettingsPage(view, caller.Visitor()));
    };
    const std::string prefix = "网页控制台：来自 " + caller.Peer + " 的管理员密码更改";
    const Attempt attempt = AttemptOf(request, backend_.PasswordStamp());
    const LoginLimiter::Verdict verdict = limiter_.Begin(attempt.Key, now_(), attempt.Known);
    if (verdict != LoginLimiter::Verdict::Go) {
        loginsRefused_.Add(caller.Peer);
        if (verdict == LoginLimiter::Verdict::Busy) {
            response.SetHeader("Retry-After", "1");
            return answer(503, "服务器正在核对其他密码，请稍后再试。");
        }
        response.SetHeader("Retry-After", std::to_string(LoginLimiter::Window.count()));
        return answer(429, "密码错误次数太多，请一分钟后再试。");
    }
    const bool right = backend_.CheckPassword(TrimBlanksAndControls(request.FormValue("current")));
    limiter_.Finish(attempt.Key, right, attempt.Known);
    if (!right) {
        backend_.Log(prefix + "失败（当前密码错误）");
        return answer(403, "当前密码错误！");
    }
    const std::string entered = request.FormValue("new");
    const std::string_view password = TrimBlanksAndControls(entered);
    if (password != TrimBlanksAndControls(request.FormValue("confirm"))) {
        backend_.Log(prefix + "失败（两次输入的新密码不一致）");
        return answer(400, "您两次输入的密码不一致，请重新输入！");
    }
    if (password.empty()) {
        backend_.Log(prefix + "失败（新密码为空）");
        return answer(400, "新密码不能为空。");
    }
    if (const std::string problem = TSysOption::PasswordProblem(password); !problem.empty()) {
        backend_.Log(prefix + "失败（新密码太短）");
        return answer(400, problem);
    }
    {
        // No request sees the new password before this session carries it.
        const std::lock_guard lock(passwordMutex_);
        if (const std::string problem = backend_.ChangePassword(password); !problem.empty()) {
            backend_.Log(prefix + "失败：" + problem);
            return answer(500, problem);
        }
        const std::string stamp = backend_.PasswordStamp();
        sessions_.EndAllBut(caller.Session->Token, stamp);
        // The old device tokens ended with the old password; this browser
        // stays known.
        response.SetHeader("Set-Cookie", DeviceCookie(stamp));
    }
    backend_.Log(prefix + "成功，其他登录已结束");
    view.PasswordChanged = true;
    answer(200, "管理员密码更改成功！");
}
