// pmsclient's key-card mode against a small lock side over loopback: the
// link start in both roles, the key records and their answers, the code
// page on the wire, and the exit codes when the link or an answer fails.
#include "client/FiasClient.h"
#include "client/FiasCommand.h"
#include "fias/FiasFrameReader.h"
#include "support/TempDir.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// What the lock side sends back for one received record text (bytes as
// they are on the wire, without STX/ETX).
using Script = std::function<std::vector<std::string>(const std::string& received)>;

std::string Type(const std::string& text)
{
    return text.substr(0, 2);
}

// The lock side as the link rules have it: every LS is answered with the
// description, an LE with LE, key records with OK answers echoing KC and WS.
std::vector<std::string> Lockgate(const std::string& received)
{
    const std::string type = Type(received);
    if (type == "LS")
        return {"LD|DA261216|TI090000|V#1.0|IFDL|", "LR|RIKR|FLKCKTRNWSDATIG#GNGAGDDT|", "LR|RIKD|FLKCRNWSDATIG#|",
                "LR|RIKA|FLASCTKCWSDATIG#|", "LR|RIKZ|FLASCTKCRNWSDATIG#GNGDDT|", "LA|DA261216|TI090000|"};
    if (type == "LE")
        return {"LE|DA261216|TI090001|"};
    if (type == "KR" || type == "KD")
        return {"KA|ASOK|CTdone|KC1|WSPMSCLIENT|DA261216|TI090001|"};
    if (type == "KZ")
        return {"KZ|ASOK|CTread|KC1|WSPMSCLIENT|RN415|GD261218|DT12:00|DA261216|TI090001|"};
    return {};
}

int Listener(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 4);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    port = ntohs(addr.sin_port);
    return fd;
}

// The lock side on one connection, in a thread of its own: sends its first
// records, then answers by the script what comes, until the connection
// ends or the test is over. Keeps every record text received.
class LockSide {
public:
    // lockgate in Server mode: listens on a free loopback port, sends LS
    // on accept.
    explicit LockSide(Script script, std::vector<std::string> first = {"LS|DA261216|TI090000|"})
        : script_(std::move(script))
    {
        listener_ = Listener(port_);
        thread_ = std::thread([this, first] {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 10000) == 1)
                Serve(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC), first);
        });
    }
    // lockgate in Client mode: connects to pmsclient's port.
    LockSide(Script script, std::uint16_t pmsPort) : script_(std::move(script))
    {
        thread_ = std::thread([this, pmsPort] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(pmsPort);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                Serve(fd, {});
            else
                ::close(fd);
        });
    }
    ~LockSide()
    {
        stop_ = true;
        thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }
    LockSide(const LockSide&) = delete;
    LockSide& operator=(const LockSide&) = delete;

    std::uint16_t Port() const { return port_; }

    // The record texts received so far, as bytes.
    std::vector<std::string> Received()
    {
        const std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<std::string> ReceivedTypes()
    {
        std::vector<std::string> types;
        for (const std::string& text : Received())
            types.push_back(Type(text));
        return types;
    }

private:
    void Serve(int fd, const std::vector<std::string>& first)
    {
        for (const std::string& text : first)
            SendFrame(fd, text);
        FiasFrameReader reader(FiasRecord::MaxSize);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            for (const std::string& text : reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n))).Records) {
                {
                    const std::lock_guard lock(mutex_);
                    received_.push_back(text);
                }
                for (const std::string& answer : script_(text))
                    SendFrame(fd, answer);
            }
        }
        ::close(fd);
    }

    static void SendFrame(int fd, const std::string& text)
    {
        const std::string frame = FiasFrame(text);
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    }

    Script script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

struct Outcome {
    int ExitCode;
    std::string Out;
    std::string Err;
};

const TestClock Clock(DateTime::FromParts(2026, 12, 16, 9, 0, 0));

Outcome RunPmsclient(std::vector<std::string_view> args)
{
    FiasCommand command = ParseFiasCommand(args);
    if (!command.EncoderCode)
        command.EncoderCode = "1";
    std::ostringstream out;
    std::ostringstream err;
    const int rc = RunFiasClient(command, Clock, out, err);
    return {rc, out.str(), err.str()};
}

// Runs pmsclient listening on a free loopback port; the lock side
// connects once the port file is there.
Outcome RunListening(std::vector<std::string_view> args, const Script& script,
                     std::vector<std::string>* received = nullptr)
{
    TempDir dir;
    const std::string portFile = (dir / "port").string();
    args.insert(args.begin(), {"--listen", "127.0.0.1:0", "--port-file", portFile});
    auto run = std::async(std::launch::async, [&] { return RunPmsclient(args); });
    std::uint16_t port = 0;
    while (port == 0 && run.wait_for(10ms) == std::future_status::timeout)
        if (std::filesystem::exists(portFile))
            port = static_cast<std::uint16_t>(std::stoi(ReadBytes(portFile)));
    if (port == 0)
        return run.get();
    LockSide lock(script, port);
    Outcome outcome = run.get();
    if (received)
        *received = lock.Received();
    return outcome;
}

} // namespace

TEST(PmsFiasSessionTest, ListensStartsTheLinkAndPrintsEveryAnswer)
{
    std::vector<std::string> received;
    const Outcome outcome = RunListening({"--verbose", "new", "415", "261218", "delete", "415", "read"}, Lockgate,
                                         &received);
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
    // pmsclient starts, answers the description's LA, sends its records
    // back to back and ends the link.
    std::vector<std::string> types;
    for (const std::string& text : received)
        types.push_back(Type(text));
    EXPECT_EQ(types, (std::vector<std::string>{"LS", "LA", "KR", "KD", "KZ", "LE"}));
    ASSERT_EQ(received.size(), 6u);
    EXPECT_EQ(received[0], "LS|DA261216|TI090000|");
    EXPECT_EQ(received[2], "KR|KC1|KTN|RN415|WSPMSCLIENT|GD261218|DA261216|TI090000|");
    EXPECT_EQ(outcome.Out, "--- answer 1 of 3\nKA\nAS: OK\nCT: done\nKC: 1\nWS: PMSCLIENT\nDA: 261216\nTI: 090001\n"
                           "--- answer 2 of 3\nKA\nAS: OK\nCT: done\nKC: 1\nWS: PMSCLIENT\nDA: 261216\nTI: 090001\n"
                           "--- answer 3 of 3\nKZ\nAS: OK\nCT: read\nKC: 1\nWS: PMSCLIENT\nRN: 415\nGD: 261218\n"
                           "DT: 12:00\nDA: 261216\nTI: 090001\n");
    EXPECT_NE(outcome.Err.find("pmsclient: waiting for lockgate on 127.0.0.1:"), std::string::npos) << outcome.Err;
    EXPECT_NE(outcome.Err.find("\n> KR|KC1|KTN|RN415|"), std::string::npos) << outcome.Err;
    EXPECT_NE(outcome.Err.find("\n< LR|RIKZ|FLASCTKCRNWSDATIG#GNGDDT|\n"), std::string::npos) << outcome.Err;
}

TEST(PmsFiasSessionTest, ConnectsToALockSideThatListens)
{
    LockSide lock(Lockgate);
    const Outcome outcome = RunPmsclient({"--connect", "127.0.0.1:" + std::to_string(lock.Port()), "--raw", "read"});
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
    EXPECT_EQ(outcome.Out, "KZ|ASOK|CTread|KC1|WSPMSCLIENT|RN415|GD261218|DT12:00|DA261216|TI090001|\n");
    // lockgate's LS is answered with LS, which asks it to describe its records.
    EXPECT_EQ(lock.ReceivedTypes(), (std::vector<std::string>{"LS", "LA", "KZ", "LE"}));
}

TEST(PmsFiasSessionTest, TextIsConvertedToTheLinkCodePage)
{
    // 亅 is 81 7C in GBK: its trail byte is the separator, so the whole
    // frame must be converted before it is split into fields.
    const auto answerInGbk = [](const std::string& received) -> std::vector<std::string> {
        if (Type(received) == "KR")
            return {"KA|ASOK|CT\xD6\xC6\xBF\xA8\xB3\xC9\xB9\xA6 \x81\x7C|KC1|WSPMSCLIENT|"};
        return Lockgate(received);
    };
    std::vector<std::string> received;
    const Outcome gbk = RunListening({"--guest", "张三", "new", "415"}, answerInGbk, &received);
    EXPECT_EQ(gbk.ExitCode, 0) << gbk.Err;
    EXPECT_EQ(gbk.Out, "KA\nAS: OK\nCT: 制卡成功 亅\nKC: 1\nWS: PMSCLIENT\n");
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received[2], "KR|KC1|KTN|RN415|WSPMSCLIENT|GN\xD5\xC5\xC8\xFD|DA261216|TI090000|");

    const auto answerInUtf8 = [](const std::string& received) -> std::vector<std::string> {
        if (Type(received) == "KR")
            return {"KA|ASOK|CT制卡成功|KC1|WSPMSCLIENT|"};
        return Lockgate(received);
    };
    const Outcome utf8 = RunListening({"--code-page", "UTF-8", "--guest", "张三", "new", "415"}, answerInUtf8, &received);
    EXPECT_EQ(utf8.ExitCode, 0) << utf8.Err;
    EXPECT_EQ(utf8.Out, "KA\nAS: OK\nCT: 制卡成功\nKC: 1\nWS: PMSCLIENT\n");
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received[2], "KR|KC1|KTN|RN415|WSPMSCLIENT|GN张三|DA261216|TI090000|");
}

TEST(PmsFiasSessionTest, AnAnswerThatIsNotOkExitsWithOne)
{
    // The second record finds the encoder busy; its answer comes first.
    int keys = 0;
    const auto busy = [&keys](const std::string& received) -> std::vector<std::string> {
        if (Type(received) != "KR")
            return Lockgate(received);
        if (++keys == 1)
            return {};
        return {"KA|ASBY|CTbusy|KC1|WSPMSCLIENT|", "KA|ASOK|CTdone|KC1|WSPMSCLIENT|"};
    };
    const Outcome outcome = RunListening({"--raw", "new", "415", "duplicate", "415"}, busy);
    EXPECT_EQ(outcome.ExitCode, 1) << outcome.Err;
    EXPECT_EQ(outcome.Out, "KA|ASBY|CTbusy|KC1|WSPMSCLIENT|\nKA|ASOK|CTdone|KC1|WSPMSCLIENT|\n");

    const auto refused = [](const std::string& received) -> std::vector<std::string> {
        if (Type(received) == "KD")
            return {"KA|ASUR|CT本机不服务编码器 7|KC7|WSPMSCLIENT|"};
        return Lockgate(received);
    };
    const Outcome unserved = RunListening({"--code-page", "UTF-8", "delete", "415"}, refused);
    EXPECT_EQ(unserved.ExitCode, 1) << unserved.Err;
    EXPECT_NE(unserved.Out.find("AS: UR\nCT: 本机不服务编码器 7\n"), std::string::npos) << unserved.Out;
}

TEST(PmsFiasSessionTest, TheLinkAnswersLockgatesRecordsInBetween)
{
    // An alive check, a record that is no record, an unknown record and a
    // fresh description all come before the answer.
    const auto chatty = [](const std::string& received) -> std::vector<std::string> {
        if (Type(received) == "KZ")
            return {"LS|DA261216|TI090002|", "not a record", "XY|ZZ1|", "LD|DA261216|TI090002|V#1.0|IFDL|",
                    "LA|DA261216|TI090002|", "KZ|ASOK|CTread|KC1|WSPMSCLIENT|"};
        return Lockgate(received);
    };
    std::vector<std::string> received;
    const Outcome outcome = RunListening({"read"}, chatty, &received);
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
    std::vector<std::string> types;
    for (const std::string& text : received)
        types.push_back(Type(text));
    // The alive check gets LA, the new description's LA gets LA.
    EXPECT_EQ(types, (std::vector<std::string>{"LS", "LA", "KZ", "LA", "LA", "LE"}));
    EXPECT_NE(outcome.Err.find("pmsclient: skipped a text that is no record: not a record\n"), std::string::npos)
        << outcome.Err;
}

TEST(PmsFiasSessionTest, AMissingLinkOrAnswerExitsWithTwo)
{
    struct Case {
        const char* Name;
        Script Lock;
        std::string Message;
        std::string Out;
    };
    const Case cases[] = {
        {"describes without ending in LA",
         [](const std::string& r) -> std::vector<std::string> {
             if (Type(r) == "LS")
                 return {"LD|DA261216|TI090000|V#1.0|IFDL|", "LR|RIKR|FLKCKTRNWSDATIG#GNGAGDDT|"};
             return {};
         },
         "did not come up within 300 ms", ""},
        {"silent", [](const std::string&) { return std::vector<std::string>{}; }, "did not come up within 300 ms", ""},
        {"never answers the second record",
         [](const std::string& r) { return Type(r) == "KD" ? std::vector<std::string>{} : Lockgate(r); },
         "answer 2 of 2 did not come from 127.0.0.1:", "--- answer 1 of 2\nKA\n"},
        {"ends the link",
         [](const std::string& r) {
             return Type(r) == "KR" ? std::vector<std::string>{"LE|DA261216|TI090001|"} : Lockgate(r);
         },
         "ended the link (LE)", ""},
    };
    for (const Case& c : cases) {
        const Outcome outcome = RunListening({"--timeout", "300", "new", "415", "delete", "415"}, c.Lock);
        EXPECT_EQ(outcome.ExitCode, 2) << c.Name;
        EXPECT_NE(outcome.Err.find(c.Message), std::string::npos) << c.Name << ": " << outcome.Err;
        EXPECT_TRUE(outcome.Out.starts_with(c.Out)) << c.Name << ": " << outcome.Out;
    }

    // Nobody connects; nobody listens.
    const Outcome alone = RunPmsclient({"--timeout", "200", "--listen", "127.0.0.1:0", "read"});
    EXPECT_EQ(alone.ExitCode, 2);
    EXPECT_NE(alone.Err.find("nobody connected to 127.0.0.1:"), std::string::npos) << alone.Err;
    std::uint16_t port = 0;
    ::close(Listener(port));
    const Outcome refused = RunPmsclient({"--connect", "127.0.0.1:" + std::to_string(port), "read"});
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_NE(refused.Err.find("cannot connect to 127.0.0.1:"), std::string::npos) << refused.Err;
}

TEST(PmsFiasSessionTest, WithoutCommandsTheLinkStartsAndEnds)
{
    std::vector<std::string> received;
    const Outcome outcome = RunListening({}, Lockgate, &received);
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
    EXPECT_EQ(outcome.Out, "");
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(Type(received[1]), "LA");
    EXPECT_EQ(received[2], "LE|DA261216|TI090000|");
}
