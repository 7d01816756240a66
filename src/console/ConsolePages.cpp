/*
 * Builds the web console's HTML pages as strings from view data that the caller has already
 * gathered. Each page function puts its body together from small helpers and hands it to Layout,
 * which adds the head, the navigation and the heading. Escaping follows one split: the helpers
 * escape the values they are given, but take names, labels, ids and finished markup as they are,
 * so those must be literals or escaped by the caller. Element ids, classes and data attributes tie
 * the pages to the style sheet and the script at the end. Nothing is kept between calls.
 */
#include "console/ConsolePages.h"

#include "console/ConsoleBackend.h"
#include "console/WebText.h"
#include "doorlock/IssueRecordReader.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <tuple>
#include <cstdio>

namespace ConsolePages {

namespace {

// Escapes the title, in both places it is used, but inserts body unchanged: whatever a page puts
// into body must be escaped before it gets here. current is the id of the navigation link to
// highlight; an id that matches none, such as the empty one of MessagePage, highlights nothing.
std::string Layout(std::string_view title, std::string_view current, const Visitor& visitor, std::string_view body)
{
    std::string page = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>";
    page.append(HtmlEscape(title)).append(" - lockgate</title><link rel=\"stylesheet\" href=\"/assets/console.css\">"
                                      "<script src=\"/assets/console.js\" defer></script></head><body>"
                                      "<header><nav>");
    // The id does two jobs: with "nav-" before it, it names the element, and compared with current
    // it decides the highlight. The texts are written unescaped, so pass literals.
    const auto link = [&](std::string_view href, std::string_view name, std::string_view id) {
        page.append("<a id=\"nav-").append(id).append("\" href=\"").append(href).append("\"");
        if (id == current)
            page.append(" class=\"current\"");
        page.append(">").append(name).append("</a>");
    };
    link("/", "状态", "status");
    link("/log", "日志", "log");
    link("/records", "发卡记录", "records");
    link("/test", "测试", "test");
    link("/settings", "设置", "settings");
    // Logging out changes the session, so it is a posted form carrying the CSRF token and not a
    // plain link. Without a login the same place in the bar holds the link to the login page.
    if (visitor.LoggedIn)
        page.append("<form method=\"post\" action=\"/logout\" class=\"logout\">"
                    "<input type=\"hidden\" name=\"csrf\" value=\"")
            .append(HtmlEscape(visitor.CsrfToken))
            .append("\"><button id=\"logout\" type=\"submit\">退出登录</button></form>");
    else
        link("/login", "登录", "login");
    page.append("</nav></header><main><h1>").append(HtmlEscape(title)).append("</h1>");
    page.append(body);
    page.append("</main></body></html>\n");
    return page;
}

// Escapes value but not name: a caller whose name comes from data must escape it first, as
// StatusPage does for the FIAS desks. state becomes the cell's class; the style sheet knows "good"
// (green) and "bad" (red), and an empty state writes no class at all.
std::string Row(std::string_view name, std::string_view value, std::string_view id, std::string_view state = {})
{
    std::string row = "<tr><th>";
    row.append(name).append("</th><td id=\"").append(id).append("\"");
    if (!state.empty())
        row.append(" class=\"").append(state).append("\"");
    row.append(">").append(HtmlEscape(value)).append("</td></tr>");
    return row;
}

// 93784 seconds give "1 天 02:03:04": 93784 / 86400 is 1 day, 93784 / 3600 % 24 is 26 % 24 = 2
// hours, 93784 / 60 % 60 is 1563 % 60 = 3 minutes and 93784 % 60 is 4 seconds. Under one day the
// day part is left out.
std::string Uptime(std::chrono::seconds uptime)
{
    const long long total = uptime.count();
    const long long days = total / 86400;
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", total / 3600 % 24, total / 60 % 60, total % 60);
    return (days > 0 ? std::to_string(days) + " 天 " : std::string()) + clock;
}

// A hidden form field; the value escaped.
std::string Hidden(std::string_view name, std::string_view value)
{
    std::string field = "<input type=\"hidden\" name=\"";
    field.append(name).append("\" value=\"").append(HtmlEscape(value)).append("\">");
    return field;
}

// A text field with its label, kept together when the form wraps.
std::string TextField(std::string_view id, std::string_view label, std::string_view value,
                      std::string_view extra = {})
{
    std::string field = "<span class=\"field\"><label for=\"";
    // One id serves as the label's target, the input's id and the name under which the form sends
    // the value, so renaming it here also renames the request parameter.
    field.append(id).append("\">").append(label).append("</label><input id=\"").append(id).append("\" name=\"");
    field.append(id).append("\" value=\"").append(HtmlEscape(value)).append("\"");
    // extra is raw attribute text, for instance a placeholder or a class, and is not escaped.
    if (!extra.empty())
        field.append(" ").append(extra);
    return field.append("></span>");
}

// A table of rows of escaped cells under a header.
std::string Table(std::string_view id, std::initializer_list<std::string_view> header,
                  const std::vector<std::vector<std::string>>& rows)
{
    // Cells of these tables do not wrap, so the surrounding box scrolls sideways on a narrow
    // screen and the page itself keeps its width.
    std::string table = "<div class=\"scroll\"><table class=\"rows\" id=\"";
    table.append(id).append("\"><thead><tr>");
    for (std::string_view name : header)
        table.append("<th>").append(name).append("</th>");
    table.append("</tr></thead><tbody>");
    for (const auto& row : rows) {
        table.append("<tr>");
        // Nothing compares a row with the header: the caller must give as many cells as there are
        // header names, in the same order.
        for (const std::string& cell : row)
            table.append("<td>").append(HtmlEscape(cell)).append("</td>");
        table.append("</tr>");
    }
    return table.append("</tbody></table></div>");
}

// A button to another page of the same filter.
std::string PageButton(const RecordsView& view, std::int64_t page, std::string_view id, std::string_view text)
{
    std::string form = "<form method=\"get\" action=\"/records\" class=\"pager\">";
    // A browser sending a GET form replaces the query of its address by the form's fields. The
    // whole filter therefore has to travel as hidden fields; one left out would be dropped when
    // the user turns the page.
    form += Hidden("room", view.Room) + Hidden("day", view.Day) + Hidden("register", view.RegisterId) +
            Hidden("page", std::to_string(page));
    form.append("<button id=\"").append(id).append("\" type=\"submit\">").append(text).append("</button></form>");
    return form;
}

} // namespace

namespace {

// One of the day's counts: a large number over its name.
std::string Tile(std::string_view id, std::string_view name, std::uint64_t count, bool bad = false)
{
    std::string tile = "<div class=\"tile";
    // The class "bad" turns the tile's edge and number red. The count is a number and needs no
    // escaping; id and name are inserted as given.
    tile.append(bad ? " bad" : "").append("\"><span class=\"count\" id=\"").append(id).append("\">");
    return tile.append(std::to_string(count)).append("</span><span class=\"name\">").append(name).append("</span></div>");
}

// "hh:nn:ss" for a time of today, else the date too.
std::string When(DateTime at, DateTime today)
{
    const std::string text = at.ToString();
    // The time follows ten characters of date and a blank, so it starts at index 11: "2024-05-01
    // 09:30:00" becomes "09:30:00".
    return at.DayNumber() == today.DayNumber() ? text.substr(11) : text;
}

// The last 24 hours as bars drawn on the server: requests of each hour, its
// failures over them in red, the hour under every third bar. Attributes
// only, no style: the page's Content-Security-Policy allows no inline style.
std::string HourChart(const DaySummary& today)
{
    // Units of the viewBox, not pixels; the style sheet scales the drawing to the page. The bars
    // stand on 18 + 116 = 134, which leaves 22 of the 156 units below them for the hour labels.
    // With 24 hours a slot is 480 / 24 = 20 wide. The viewBox and the axis line repeat 480 as text
    // and must change together with width.
    constexpr int width = 480, top = 18, barsHeight = 116, slot = width / static_cast<int>(DaySummary::HourCount);
    // Starts at 1, not 0: with no request in any hour the scale would otherwise divide by zero.
    std::uint64_t most = 1;
    for (const DaySummary::Hour& hour : today.Hours)
        most = std::max(most, hour.Requests);
    const auto height = [&](std::uint64_t count) {
        // Rounds up, so that even a single request stays visible beside a busy hour. With most =
        // 1000, a count of 1 gives (116 + 999) / 1000 = 1 unit, 1000 gives the full 116 and 0
        // stays 0.
        return static_cast<int>((count * barsHeight + most - 1) / most);
    };
    const int bottom = top + barsHeight;
    std::string svg = "<svg id=\"hours\" class=\"chart\" viewBox=\"0 0 480 156\" role=\"img\" "
                      "aria-label=\"最近 24 小时每小时的请求和失败\" data-most=\"";
    svg.append(std::to_string(most)).append("\">");
    svg.append("<text class=\"axis\" x=\"0\" y=\"13\">").append(std::to_string(most)).append("</text>");
    svg.append("<line class=\"axis\" x1=\"0\" y1=\"").append(std::to_string(bottom)).append("\" x2=\"480\" y2=\"");
    svg.append(std::to_string(bottom)).append("\"/>");
    for (std::size_t i = 0; i < today.Hours.size(); ++i) {
        const DaySummary::Hour& hour = today.Hours[i];
        const std::string start = hour.Start.ToString();
        // Two units are left free on both sides of a bar, which is slot - 4 wide: the third hour
        // (i = 2) starts at 42 and ends at 58, the fourth starts at 62.
        const std::string x = std::to_string(static_cast<int>(i) * slot + 2);
        // In SVG y grows downwards, so a bar begins at its top edge, bottom minus height: a count
        // of half of most is 58 high and starts at 134 - 58 = 76. Requests and failures share the
        // scale, which is what makes the two bars comparable.
        const auto bar = [&](std::string_view kind, std::uint64_t count) {
            svg.append("<rect class=\"").append(kind).append("\" x=\"").append(x).append("\" y=\"");
            svg.append(std::to_string(bottom - height(count))).append("\" width=\"").append(std::to_string(slot - 4));
            svg.append("\" height=\"").append(std::to_string(height(count))).append("\"/>");
        };
        // The start time is cut twice: characters 0 to 12 give date and hour ("2024-05-01 09") for
        // data-hour, and characters 5 to 12 give "05-01 09" for the title, which browsers show as
        // a tooltip over the bar.
        svg.append("<g class=\"hour\" data-hour=\"").append(start.substr(0, 13)).append("\" data-requests=\"");
        svg.append(std::to_string(hour.Requests)).append("\" data-failures=\"").append(std::to_string(hour.Failures));
        svg.append("\"><title>").append(start.substr(5, 8)).append(" 时：请求 ").append(std::to_string(hour.Requests));
        svg.append("，失败 ").append(std::to_string(hour.Failures)).append("</title>");
        // SVG paints later elements over earlier ones: the failures must be added after the
        // requests, or the requests' bar would cover them.
        if (hour.Requests > 0)
            bar("requests", hour.Requests);
        if (hour.Failures > 0)
            bar("failures", hour.Failures);
        svg.append("</g>");
        // Labels the bars 2, 5, 8 and so on; the second condition makes sure that the last hour
        // has its label for any number of hours. The label is centred on x = i * slot + slot / 2,
        // for i = 2 on 50, the middle of the bar from 42 to 58.
        if (i % 3 == 2 || i + 1 == today.Hours.size())
            svg.append("<text class=\"axis\" x=\"").append(std::to_string(static_cast<int>(i) * slot + slot / 2))
                .append("\" y=\"153\" text-anchor=\"middle\">").append(start.substr(11, 2)).append("</text>");
    }
    return svg.append("</svg>");
}

std::string TodaySection(const ServerStatus& status)
{
    const DaySummary& today = status.Today;
    // The start of the last hour stands for the present: When looks at its day alone, so the
    // minutes do not matter. Hours must hold at least one element, since back() of an empty
    // container is undefined.
    const DateTime now = today.Hours.back().Start;
    std::string body = "<section id=\"today\"><h2>今天</h2><div class=\"tiles\">";
    body += Tile("issued", "新卡", today.Issued) + Tile("copies", "复制卡", today.Copies) +
            Tile("reads", "读卡", today.Reads) + Tile("erases", "注销卡", today.Erases) +
            Tile("failures", "失败", today.Failures, today.Failures > 0);
    body += "</div><table class=\"status\">";
    if (today.LastCard)
        body += Row("最后发卡", "房间 " + today.LastCard->Room + (today.LastCard->Copy ? "（复制）" : "") + "，" +
                                   When(today.LastCard->At, now),
                    "last-card");
    else
        body += Row("最后发卡", "没有", "last-card");
    if (today.LastFailure) {
        const DaySummary::Failure& failure = *today.LastFailure;
        // Type, room and message are joined as plain text, because Row escapes the finished value.
        // The room is left out when the failure has none.
        std::string text = When(failure.At, now) + " " + failure.Type;
        if (!failure.Room.empty())
            text += "（房间 " + failure.Room + "）";
        body += Row("最后失败", text + "：" + failure.Message, "last-failure", "bad");
    } else {
        body += Row("最后失败", "没有", "last-failure");
    }
    body += "</table>";
    // The hint depends on RecordsKept: it says either that the issued cards are counted from the
    // records and the rest since start-up, or that every count runs since start-up.
    body += status.RecordsKept ? "<p class=\"hint\" id=\"today-note\">发卡数取自发卡记录；读卡、注销卡和失败自启动时起计。</p>"
                               : "<p class=\"hint\" id=\"today-note\">各项自启动时起计。</p>";
    body += "<h2>最近 24 小时</h2>" + HourChart(today) +
            "<p class=\"legend hint\"><span class=\"key requests\"></span>请求 <span class=\"key failures\"></span>失败</p>";
    return body + "</section>";
}

// Two optionals shape this section. Without Encoder there is no driver, and one row says so;
// without EncoderHostOk the library runs inside the program, and the row about its process is left
// out.
std::string EncoderSection(const ServerStatus& status)
{
    std::string body = "<section id=\"encoder\"><h2>编码器</h2><table class=\"status\">";
    if (status.Encoder) {
        const TEncoderState& encoder = *status.Encoder;
        // Ready is asked before Busy: while the encoder is still starting, the row says that,
        // whatever Busy holds. In use and idle are both normal and both green.
        if (!encoder.Ready)
            body += Row("编码器", "正在启动", "encoder-busy", "bad");
        else
            body += Row("编码器", encoder.Busy ? "正在使用" : "空闲", "encoder-busy", "good");
        // Connected has three states: nothing yet, which gets no colour because it is not a
        // failure, then connected in green or failed in red.
        if (!encoder.Connected)
            body += Row("门锁服务器", "尚未连接", "encoder-connected");
        else
            body += Row("门锁服务器", *encoder.Connected ? "已连接" : "连接失败", "encoder-connected",
                        *encoder.Connected ? "good" : "bad");
    } else {
        body += Row("编码器", "没有安装门锁驱动", "encoder-busy");
    }
    body += Row("编码器库", status.EncoderMode, "encoder-mode");
    if (status.EncoderHostOk)
        body += Row("编码器库进程", (*status.EncoderHostOk ? "正常 " : "异常 ") + status.EncoderHostDetail,
                    "encoder-host", *status.EncoderHostOk ? "good" : "bad");
    return body + "</table></section>";
}

} // namespace

std::string StatusPage(const ServerStatus& status, const Visitor& visitor)
{
    std::string body = TodaySection(status) + EncoderSection(status);
    // The script looks for data-refresh and loads the page again after that many seconds, here 10.
    // The attribute alone turns this on; a page without it stays as it is.
    body += "<section id=\"server\"><h2>服务器</h2><table class=\"status\" data-refresh=\"10\">";
    body += Row("接口监听", status.Listener.empty() ? "没有监听" : status.Listener, "listener",
                status.Listener.empty() ? "bad" : "good");
    body += Row("当前连接数", std::to_string(status.ConnectionsOpen), "connections");
    // Two reasons for refusing, too many connections and a peer not allowed, are shown as one sum.
    body += Row("拒绝的连接", std::to_string(status.ConnectionsRefusedOverCap + status.ConnectionsRefusedPeer),
                "refused");
    if (!status.FiasConfigured)
        body += Row("FIAS 链路", "未开启", "fias");
    else
        body += Row("FIAS 链路", (status.FiasUp ? "已连接 " : "未连接 ") + status.FiasPeer, "fias",
                    status.FiasUp ? "good" : "bad");
    // The code is the settings' text: escaped, and the row's id is its place.
    for (std::size_t i = 0; i < status.FiasDesks.size(); ++i) {
        const FiasDeskState& desk = status.FiasDesks[i];
        // The value is left unescaped here because Row does that; escaping it twice would show the
        // entities themselves. Ids count from 1, so the first desk is "fias-desk-1".
        body += Row(HtmlEscape("FIAS 前台 " + desk.EncoderCode),
                    (desk.Up ? "已连接 " : "未连接 ") + desk.Address + "（自 " + desk.Since.ToString() + "）",
                    "fias-desk-" + std::to_string(i + 1), desk.Up ? "good" : "bad");
    }
    // These two backlogs turn red as soon as one entry waits; at zero the cells have no colour.
    body += Row("待写入的发卡记录", std::to_string(status.RecordsPending), "records-pending",
                status.RecordsPending ? "bad" : "");
    body += Row("待写入的日志", std::to_string(status.LogEntriesPending), "log-pending",
                status.LogEntriesPending ? "bad" : "");
    body += Row("丢失的日志", std::to_string(status.LogEntriesLost), "log-lost");
    body += Row("版本", status.Version, "version");
    body += Row("已运行", Uptime(status.Uptime), "uptime");
    body += "</table></section>";
    return Layout("状态", "status", visitor, body);
}

// The visitor passed to Layout is an empty one, as nobody is logged in yet. The token therefore
// comes as an argument of its own and is sent back in the field "login", not in "csrf" like that
// of the other forms. After a failed try the problem is shown, but the password field comes back
// empty.
std::string LoginPage(std::string_view problem, std::string_view token)
{
    std::string body;
    if (!problem.empty())
        body.append("<p class=\"problem\" id=\"login-problem\">").append(HtmlEscape(problem)).append("</p>");
    body += "<form method=\"post\" action=\"/login\" class=\"login\">" + Hidden("login", token) +
            "<label for=\"password\">管理员密码</label>"
            "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" "
            "autofocus required>"
            "<button id=\"login\" type=\"submit\">登录</button></form>";
    return Layout("登录", "login", Visitor{}, body);
}

std::string LogPage(const DayLogView& log, const Visitor& visitor)
{
    // The live area is sent empty: the script opens the address in data-source as an event stream,
    // appends the lines that arrive and reports the state of the connection in "live-state".
    std::string body = "<section><h2>实时信息</h2><pre id=\"live\" class=\"log\" data-source=\"/events/log\"></pre>"
                       "<p id=\"live-state\" class=\"hint\"></p></section>";
    body.append("<section><h2>每日日志</h2><form method=\"get\" action=\"/log\" class=\"search\">"
                "<label for=\"day\">日期</label><input id=\"day\" name=\"day\" inputmode=\"numeric\" "
                "pattern=\"[0-9]{8}\" placeholder=\"yyyymmdd\" value=\"")
        .append(HtmlEscape(log.Day))
        .append("\"><label for=\"q\">查找</label><input id=\"q\" name=\"q\" placeholder=\"房间号或登记号\" value=\"")
        .append(HtmlEscape(log.Query))
        .append("\"><button id=\"search\" type=\"submit\">查看</button></form>");
    // A problem takes the place of the count, the buttons and the lines; the search form above
    // stays, filled with the day and query asked for, so that they can be corrected.
    if (!log.Problem.empty())
        body.append("<p class=\"problem\" id=\"day-problem\">").append(HtmlEscape(log.Problem)).append("</p>");
    else {
        body.append("<p class=\"hint\" id=\"day-count\">");
        // Omitted counts the lines before those shown, Skip the lines after them. When both are 0
        // the whole result is on the page and its total is enough.
        if (log.Omitted > 0 || log.Skip > 0)
            body.append("显示 ").append(std::to_string(log.Lines.size())).append(" 行，前面还有 ")
                .append(std::to_string(log.Omitted)).append(" 行，后面还有 ")
                .append(std::to_string(log.Skip)).append(" 行。");
        else
            body.append("共 ").append(std::to_string(log.Lines.size())).append(" 行。");
        // Links to the lines before and after these, the same day and search.
        const auto pager = [&](std::string_view id, std::size_t skip, std::string_view text) {
            body.append("<form method=\"get\" action=\"/log\" class=\"pager\">")
                .append(Hidden("day", log.Day) + Hidden("q", log.Query) + Hidden("skip", std::to_string(skip)))
                .append("<button id=\"").append(id).append("\" type=\"submit\">").append(text)
                .append("</button></form>");
        };
        if (log.Omitted > 0 || log.Skip > 0) {
            // A div may not stand inside a p, so the count's paragraph is closed first. The one
            // opened again after the buttons is there for the closing tag that both branches
            // share.
            body.append("</p><div class=\"pagers\">");
            // skip is counted from the end of the result. With 200 lines shown and 200 skipped,
            // the earlier button asks for skip 400.
            if (log.Omitted > 0)
                pager("log-earlier", log.Skip + log.Lines.size(), "更早的");
            // Steps back by the number of lines shown now. The comparison keeps the unsigned
            // subtraction from wrapping: with 50 skipped and 200 shown the button asks for 0, the
            // newest lines.
            if (log.Skip > 0)
                pager("log-later", log.Skip > log.Lines.size() ? log.Skip - log.Lines.size() : 0, "更晚的");
            body.append("</div><p>");
        }
        body.append("</p><pre id=\"day-log\" class=\"log\">");
        // Inside pre a plain line feed ends the line, so escaping is all that a log line needs.
        for (const std::string& line : log.Lines)
            body.append(HtmlEscape(line)).append("\n");
        body.append("</pre>");
    }
    body += "</section>";
    return Layout("日志", "log", visitor, body);
}

std::string RecordsPage(const RecordsView& view, const Visitor& visitor)
{
    std::string body = "<form method=\"get\" action=\"/records\" class=\"search\" id=\"records-filter\">";
    body += TextField("room", "房号", view.Room);
    body += TextField("day", "日期", view.Day, "placeholder=\"yyyymmdd\"");
    body += TextField("register", "登记号", view.RegisterId);
    body += "<button id=\"records-search\" type=\"submit\">查询</button></form>";
    // Returns the filter with the message below it. Everything after this point relies on Found
    // having a value.
    if (!view.Problem.empty() || !view.Found)
        return Layout("发卡记录", "records", visitor,
                      body + "<p class=\"problem\" id=\"records-problem\">" + HtmlEscape(view.Problem) + "</p>");

    const IssueRecordPage& found = *view.Found;
    // Division rounded up: 101 records at 50 a page give (101 + 49) / 50 = 3 pages. No match at
    // all still counts as one page, the empty one shown. PageSize must not be 0.
    const std::size_t pages = std::max<std::size_t>(1, (found.RecordsMatching + view.PageSize - 1) / view.PageSize);
    body.append("<section><h2>发卡记录</h2><p class=\"hint\" id=\"records-count\">共 ")
        .append(std::to_string(found.RecordsMatching))
        .append(" 条，第 ")
        .append(std::to_string(view.Page))
        .append(" 页，共 ")
        .append(std::to_string(pages))
        .append(" 页。</p>");
    std::vector<std::vector<std::string>> rows;
    // The cells follow the order of the header given to Table below; change both together. IsCopy
    // is text, and anything but "1" is shown as no copy.
    for (const IssueRecordRow& r : found.Records)
        rows.push_back({r.OpratingTime, r.RoomNo, r.CardNo, r.RegisterId, r.GuestName, r.CheckInTime, r.CheckOutTime,
                        r.LastCheckInTime, r.IsCopy == "1" ? "是" : "否", r.CardType});
    body += Table("records", {"操作时间", "房号", "卡号", "登记号", "客人", "入住时间", "离店时间", "开始时间", "复制",
                              "卡类型"},
                  rows);
    // Records and rooms are turned by the same page number, so the longer list decides whether
    // there is a next page. With 50 a page, 60 records and 120 rooms, page 2 still offers the next
    // one (100 < 120), although the records fill just 2 pages.
    const bool morePages = view.Page * static_cast<std::int64_t>(view.PageSize) <
                           static_cast<std::int64_t>(std::max(found.RecordsMatching, found.RoomsMatching));
    body += "<div class=\"pagers\">";
    if (view.Page > 1)
        body += PageButton(view, view.Page - 1, "page-previous", "上一页");
    if (morePages)
        body += PageButton(view, view.Page + 1, "page-next", "下一页");
    body += "</div></section>";

    body.append("<section><h2>房间</h2><p class=\"hint\" id=\"rooms-count\">共 ")
        .append(std::to_string(found.RoomsMatching))
        .append(" 间。</p>");
    rows.clear();
    for (const RoomRow& r : found.Rooms)
        rows.push_back({r.RoomNo, r.LastCheckInTime});
    body += Table("rooms", {"房号", "最后入住时间"}, rows);
    body += "</section>";
    return Layout("发卡记录", "records", visitor, body);
}

namespace {

// A form that posts one test operation with the session's CSRF token.
// Writing and erasing a card ask for the administrator password again.
std::string TestForm(std::string_view operation, std::string_view button, const Visitor& visitor,
                     std::string_view fields = {}, bool asksPassword = false)
{
    // The operation names everything: "write" posts to /test/write, and its form, password field
    // and button have the ids test-write-form, test-write-password and test-write. fields is
    // finished markup and goes in unescaped.
    std::string form = "<form method=\"post\" action=\"/test/";
    form.append(operation).append("\" id=\"test-").append(operation).append("-form\" class=\"test\">");
    form += Hidden("csrf", visitor.CsrfToken);
    form.append(fields);
    if (asksPassword)
        form.append("<label class=\"field\">管理员密码 <input id=\"test-")
            .append(operation)
            .append("-password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" "
                    "required></label>");
    form.append("<button id=\"test-").append(operation).append("\" type=\"submit\">").append(button);
    return form.append("</button></form>");
}

} // namespace

std::string TestPage(const TestView& test, const Visitor& visitor)
{
    // Without a driver no operation can work, so the page ends here with the message and offers no
    // form.
    if (!test.HasDriver)
        return Layout("测试", "test", visitor,
                      "<p class=\"problem\" id=\"test-result\">没有安装门锁驱动，无法测试编码器。</p>");
    std::string body;
    // Outcome is there after an operation was tried. The user sees the text; data-result gives the
    // same in a fixed word (done, busy, failed, or none before any try) that does not change with
    // the wording.
    if (test.Outcome) {
        const bool done = test.Outcome->Outcome == EncoderTestOutcome::Result::Done;
        body.append("<p id=\"test-result\" class=\"").append(done ? "good" : "problem").append("\" data-result=\"");
        body.append(done ? "done" : test.Outcome->Outcome == EncoderTestOutcome::Result::Busy ? "busy" : "failed");
        body.append("\">").append(HtmlEscape(test.Outcome->Text)).append("</p>");
        // A card number is shown when the outcome carries one, in an element of its own, so that
        // it can be picked out without parsing the sentence.
        if (test.Outcome->CardNo)
            body.append("<p>卡号 <output id=\"test-card-no\">")
                .append(std::to_string(*test.Outcome->CardNo))
                .append("</output></p>");
    } else {
        body += "<p id=\"test-result\" class=\"hint\" data-result=\"none\">每个操作都会写入日志。</p>";
    }
    body += "<section><h2>编码器</h2>" + TestForm("open", "打开编码器", visitor) + "</section>";
    // The fields are filled from test.Card, so what was typed can come back with the result of the
    // operation. A browser sends a checkbox only while it is ticked: copy arrives as "1" or not at
    // all.
    std::string fields = TextField("building", "楼号", test.Card.Building) +
                         TextField("floor", "楼层", test.Card.Floor) + TextField("room", "房号", test.Card.Room) +
                         TextField("checkin", "起始时间", test.Card.CheckIn, "class=\"datetime\"") +
                         TextField("checkout", "到", test.Card.CheckOut, "class=\"datetime\"") +
                         "<label><input id=\"copy\" name=\"copy\" type=\"checkbox\" value=\"1\"" +
                         (test.Card.Copy ? " checked" : "") + "> 复制</label>";
    body += "<section><h2>写卡</h2>" + TestForm("write", "写卡", visitor, fields, true) + "</section>";
    body += "<section><h2>读卡与销卡</h2><div class=\"pagers\">" + TestForm("read", "读卡", visitor) +
            TestForm("cancel", "销卡", visitor, {}, true) + "</div></section>";
    return Layout("测试", "test", visitor, body);
}

std::string SettingsPage(const SettingsView& settings, const Visitor& visitor)
{
    std::string body = "<section><h2>修改管理员密码</h2>";
    if (!settings.PasswordResult.empty())
        body.append("<p id=\"password-result\" class=\"")
            .append(settings.PasswordChanged ? "good" : "problem")
            .append("\" data-result=\"")
            .append(settings.PasswordChanged ? "done" : "failed")
            .append("\">")
            .append(HtmlEscape(settings.PasswordResult))
            .append("</p>");
    body += "<form method=\"post\" action=\"/settings/password\" id=\"password-form\" class=\"login\">" +
            Hidden("csrf", visitor.CsrfToken);
    // The three password fields differ in id, posted name, label and autocomplete hint.
    // "new-password" on the last two tells a password manager not to fill in the stored password
    // there. The elements of the braced list must all have the same type, four C strings each.
    for (const auto& [id, name, label, complete] :
         {std::tuple{"current-password", "current", "当前密码", "current-password"},
          std::tuple{"new-password", "new", "新密码", "new-password"},
          std::tuple{"confirm-password", "confirm", "新密码确认", "new-password"}})
        body.append("<label for=\"")
            .append(id)
            .append("\">")
            .append(label)
            .append("</label><input id=\"")
            .append(id)
            .append("\" name=\"")
            .append(name)
            .append("\" type=\"password\" autocomplete=\"")
            .append(complete)
            .append("\" required>");
    body += "<button id=\"password-change\" type=\"submit\">修改密码</button></form></section>";

    body += "<section><h2>当前设置</h2><p class=\"hint\">密码只显示是否已设置。</p>";
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : settings.Lines) {
        // Splits at the first equals sign, so a value may contain more of them: "A.B=x=y" gives
        // "A.B" and "x=y". A line without one becomes a name with an empty value, as substr(0,
        // npos) takes the whole line.
        const std::size_t equals = line.find('=');
        rows.push_back({line.substr(0, equals), equals == std::string::npos ? std::string() : line.substr(equals + 1)});
    }
    body += Table("settings", {"设置", "值"}, rows) + "</section>";
    return Layout("设置", "settings", visitor, body);
}

// The text is escaped here because Layout inserts its body unchanged; the title is left to Layout,
// which escapes it itself.
std::string MessagePage(std::string_view title, std::string_view text, const Visitor& visitor)
{
    return Layout(title, "", visitor, "<p class=\"problem\">" + HtmlEscape(text) + "</p>");
}

// The look of every page; Layout links it as /assets/console.css. Class names must match those the
// functions above write, as the pages carry no inline style to fall back on. The chart's colours
// are given as both fill and background, since SVG bars use the first and the legend's HTML
// squares the second. Below 30rem of width the status tables put each value under its name.
const std::string_view StyleSheet = R"css(*{box-sizing:border-box}
body{margin:0;font:16px/1.5 system-ui,"Noto Sans CJK SC",sans-serif;color:#1d2733;background:#f4f6f8}
header{background:#1f4e79}
nav{display:flex;flex-wrap:wrap;align-items:center;gap:.25rem;padding:.25rem .5rem}
nav a{color:#fff;text-decoration:none;padding:.5rem .75rem;border-radius:4px}
nav a.current,nav a:hover{background:#2f6ea8}
nav .logout{margin-left:auto}
main{max-width:60rem;margin:0 auto;padding:.75rem}
h1{font-size:1.4rem;margin:.5rem 0}
h2{font-size:1.1rem;margin:1rem 0 .5rem}
table.status{width:100%;border-collapse:collapse;background:#fff}
table.status th,table.status td{text-align:left;padding:.5rem;border-bottom:1px solid #dde3e9;vertical-align:top}
table.status th{width:40%;font-weight:600}
.scroll{overflow-x:auto}
table.rows{width:100%;border-collapse:collapse;background:#fff;font-size:.9rem}
table.rows th,table.rows td{text-align:left;padding:.35rem .5rem;border-bottom:1px solid #dde3e9;white-space:nowrap}
.pagers{display:flex;gap:.5rem;margin:.5rem 0}
.field{display:inline-flex;align-items:center;gap:.35rem;max-width:100%}
.field input{width:11rem;max-width:100%}
.field input.datetime{width:14rem}
#settings td{white-space:normal;word-break:break-all}
td.good,p.good{color:#1e7b34;font-weight:600}
td.bad{color:#b3261e;font-weight:600}
form{display:flex;flex-wrap:wrap;gap:.5rem;align-items:center}
form.login{flex-direction:column;align-items:stretch;max-width:22rem}
input{font:inherit;padding:.5rem;border:1px solid #9aa7b4;border-radius:4px;min-width:0}
button{font:inherit;padding:.5rem 1rem;border:0;border-radius:4px;background:#1f4e79;color:#fff;cursor:pointer}
.logout button{background:#2f6ea8}
pre.log{background:#10161d;color:#e6edf3;padding:.5rem;overflow:auto;max-height:60vh;white-space:pre-wrap;
word-break:break-all;font-size:.85rem;margin:0}
.problem{color:#b3261e;font-weight:600}
.hint{color:#5b6b7b;font-size:.9rem}
.tiles{display:grid;grid-template-columns:repeat(auto-fit,minmax(6.5rem,1fr));gap:.5rem;margin-bottom:.75rem}
.tile{background:#fff;border-radius:4px;padding:.5rem .75rem;border-left:4px solid #2f6ea8}
.tile.bad{border-left-color:#b3261e}
.tile .count{display:block;font-size:1.8rem;font-weight:600;line-height:1.2}
.tile.bad .count{color:#b3261e}
.tile .name{color:#5b6b7b;font-size:.9rem}
svg.chart{display:block;width:100%;max-width:40rem;height:auto;background:#fff;border-radius:4px}
svg.chart rect.requests,.key.requests{fill:#6b9fd1;background:#6b9fd1}
svg.chart rect.failures,.key.failures{fill:#b3261e;background:#b3261e}
svg.chart text.axis{fill:#5b6b7b;font-size:15px}
svg.chart line.axis{stroke:#9aa7b4}
.legend .key{display:inline-block;width:.8rem;height:.8rem;margin:0 .25rem 0 .5rem;vertical-align:middle}
@media (max-width:30rem){table.status th{width:auto}table.status th,table.status td{display:block;border:0}
table.status td{padding-top:0;border-bottom:1px solid #dde3e9}}
)css";

// Loaded on every page, so each part first looks for its element and does nothing without it. Log
// lines go in as text nodes, so markup in them is shown and not interpreted; beyond 500 nodes the
// oldest are removed. EventSource connects again by itself after an error, so the handler just
// changes the message. The refresh uses location.replace, which adds no entry to the browser's
// history.
const std::string_view Script = R"js('use strict';
// Follows the memo's lines on the log page; refreshes the status page,
// marked as automatic so that it does not keep the session alive.
document.addEventListener('DOMContentLoaded', function () {
  var live = document.getElementById('live');
  if (live && window.EventSource) {
    var state = document.getElementById('live-state');
    var source = new EventSource(live.dataset.source);
    var keep = 500;
    var add = function (text) {
      live.appendChild(document.createTextNode(text + '\n'));
      while (live.childNodes.length > keep) live.removeChild(live.firstChild);
      live.scrollTop = live.scrollHeight;
    };
    source.onopen = function () { state.textContent = '已连接，新信息会显示在上面。'; };
    source.onmessage = function (event) { add(event.data); };
    source.addEventListener('dropped', function (event) { add('（显示太慢，省略了 ' + event.data + ' 行）'); });
    source.onerror = function () { state.textContent = '连接已断开，正在重新连接……'; };
  }
  var status = document.querySelector('[data-refresh]');
  if (status) {
    setTimeout(function () { location.replace(location.pathname + '?auto=1'); },
               Number(status.dataset.refresh) * 1000);
  }
});
)js";

} // namespace ConsolePages
