/*
 * Checks the console's text helpers: picking a cookie out of a header, recognising a loopback
 * address, and escaping text for HTML, JSON and server-sent events. The tests share no state, and
 * the first two run through tables that print the failing input.
 */
#include "console/CookieHeader.h"
#include "console/LoopbackPeer.h"
#include "console/WebText.h"

#include <gtest/gtest.h>

// The name must match whole, and the first of two equal names wins. Only the first '=' separates
// name from value, so "lockgate_session==abc" gives "=abc".
TEST(CookieValueTest, FindsTheNamedCookie)
{
    struct Case {
        const char* header;
        const char* value;
    };
    const Case cases[] = {
        {"lockgate_session=abc", "abc"},
        {"theme=dark; lockgate_session=abc; lang=zh", "abc"},
        {"  lockgate_session = abc  ;x=1", "abc"},
        {"lockgate_session=\"abc\"", "abc"},
        {"lockgate_session=first; lockgate_session=second", "first"},
        {"xlockgate_session=abc; lockgate_sessionx=def", ""},
        {"lockgate_session", ""},
        {"", ""},
        {";;;=;", ""},
        {"lockgate_session=", ""},
        {"lockgate_session==abc", "=abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CookieValue(c.header, "lockgate_session"), c.value) << c.header;
}

TEST(LoopbackPeerTest, OnlyThisMachineIsLoopback)
{
    struct Case {
        const char* address;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},        {"127.10.0.5", true},       {"::1", true},
        {"::ffff:127.0.0.1", true}, {"192.168.1.20", false},    {"::ffff:10.0.0.1", false},
        {"0.0.0.0", false},         {"fe80::1", false},         {"", false},
        {"localhost", false},       {"127.0.0.1 ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsLoopbackPeer(c.address), c.loopback) << c.address;
}

TEST(WebTextTest, OutsideTextCannotBreakOut)
{
    EXPECT_EQ(HtmlEscape("<a href=\"x\" onclick='y'>&</a>"),
              "&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;&lt;/a&gt;");
    EXPECT_EQ(JsonString("房间\"0801\"\\\n\x01"), "\"房间\\\"0801\\\"\\\\\\u000a\\u0001\"");
    EXPECT_EQ(ServerSentEvent({}, "一行"), "data: 一行\n\n");
    // A line break in a message never ends the event early, whichever it is.
    EXPECT_EQ(ServerSentEvent({}, "a\r\nb\rc\nd"), "data: a\ndata: b\ndata: c\ndata: d\n\n");
    EXPECT_EQ(ServerSentEvent("dropped", "3"), "event: dropped\ndata: 3\n\n");
    // One line break separates two empty lines, hence two empty data fields before the blank line
    // that ends the event.
    EXPECT_EQ(ServerSentEvent({}, "\n"), "data: \ndata: \n\n");
}
