/*
 * Runs the server around one InterfaceHost: the request listener, the key-card link of the
 * door-lock kind and the web console, with the counters they share. Start loads the console's
 * settings before anything else is started, because the listener's handlers and the link's keys
 * count cards only when the console is enabled. A listener, link or console that reports a failed
 * start is told to the operator and leaves the others running. Messages pass through Tell to the
 * live log and the operator, while Health, StatusLine and Status are put together from the same
 * members whenever they are asked for.
 */
#include "server/InterfaceService.h"

#include "config/IniFile.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "common/Version.h"
#include "console/ConsoleBackend.h"
#include "console/ConsoleServer.h"
#include "console/MeteredHandler.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/CardIssuer.h"
#include "doorlock/DoorlockRecordManager.h"
#include "doorlock/RecentIssues.h"
#include "encoder/EncoderLibrarySettings.h"
#include "fias/FiasDoorlockKeys.h"
#include "fias/FiasKeyMetrics.h"
#include "fias/FiasLinkService.h"
#include "fias/FiasSettings.h"
#include "server/KindService.h"
#include "server/TraceMonitor.h"
#include "service/Administration.h"

#include <asio/error.hpp>
#include <asio/ip/address.hpp>

#include <unistd.h>

#include <cerrno>

namespace {

// A listener that has not passed its accepting loop for this long is
// taken as stuck.
constexpr std::chrono::seconds AcceptPassLimit{5};
// At stop, a call into the encoder library that has not returned by then is
// abandoned (where the library runs in a process of its own), so that its
// request is answered well within the listener's own wait.
constexpr std::chrono::seconds EncoderCallStopBound{3};
// Fails the build if the two waits are ever changed so that the encoder's no longer ends first.
static_assert(EncoderCallStopBound < RequestListener::StopTimeout);

// Accepts IPv4 and IPv6 literals only; a host name fails, since make_address looks nothing up.
bool IsIpAddress(const std::string& text)
{
    std::error_code ec;
    asio::ip::make_address(text, ec);
    return !ec;
}

std::string ListenAddressReason(const std::string& address)
{
    return "Option.ini 中 ListenAddress 的值“" + address +
           "”不是有效的 IP 地址（应为本机的一个 IPv4 或 IPv6 地址，或留空表示本机所有 IPv4 地址）";
}

// The system's error number of a failed call; asio reports it in a
// category of its own, which std::errc does not compare with.
int ErrorNumberOf(const std::error_code& code)
{
    const std::error_category& category = code.category();
    const bool system = category == asio::error::get_system_category() || category == std::system_category() ||
                        category == std::generic_category();
    // A code of any other category becomes 0, which matches none of the numbers BindFailureReason
    // tests and so ends in its general text.
    return system ? code.value() : 0;
}

// Why the port could not be bound, for the operator.
std::string BindFailureReason(const std::error_code& code, std::int32_t port, const std::string& address)
{
    const std::string number = std::to_string(port);
    // Tested before the error code: a port such as 70000 is itself the cause, whatever the failed
    // call reported. Port 0 passes.
    if (port < 0 || port > 65535)
        return "端口 " + number + " 不是有效的 TCP 端口（应为 0 到 65535）";
    const int error = ErrorNumberOf(code);
    if (error == EADDRINUSE)
        return "端口 " + number + " 已被其他程序占用";
    if (error == EACCES)
        return "没有使用端口 " + number + " 的权限";
    if (error == EADDRNOTAVAIL)
        return "地址 " + address + " 不是本机的地址，无法在端口 " + number + " 上监听";
    return "无法在端口 " + number + " 上监听";
}

} // namespace

// The running server as the console reaches it.
class InterfaceService::ConsoleView final : public ConsoleBackend {
public:
    // Holds only a reference to the service, so the console that uses this view has to end before
    // the service does.
    explicit ConsoleView(const InterfaceService& service) : service_(service) {}

    ServerStatus Status() const override { return service_.Status(); }
    std::vector<HealthCheck> Health() const override { return service_.Health(); }
    bool CheckPassword(std::string_view entered) const override
    {
        // Reloads before comparing, as PasswordStamp does before stamping, so neither answers from
        // a password held since start-up.
        service_.host_.SysOption.ReloadPassword();
        return service_.host_.SysOption.CheckPassword(entered);
    }
    std::string PasswordStamp() const override
    {
        service_.host_.SysOption.ReloadPassword();
        return service_.host_.SysOption.PasswordStamp();
    }
    void Log(std::string_view line) const override { service_.host_.LogFile.Write(line); }
    std::filesystem::path LogFolder() const override { return service_.host_.LogFile.Folder; }
    std::filesystem::path RecordStore() const override
    {
        // An empty path tells the console that there is no record manager.
        return service_.host_.RecordManager ? service_.host_.RecordManager->DbFileName : std::filesystem::path();
    }
    TBaseDoorlock* Doorlock() const override { return service_.host_.DoorlockDriver; }
    TCardIssuer CardIssuer() const override { return TCardIssuer(service_.host_); }
    std::vector<std::string> SettingsLines() const override
    {
        // The leading :: is needed: inside this class the plain name finds the member function,
        // which takes no argument.
        return ::SettingsLines(service_.host_.SysOption.IniFileName.parent_path());
    }
    // Returns an empty string on success and the error's message when the file cannot be written;
    // other exceptions go on to the caller.
    std::string ChangePassword(std::string_view newPassword) const override
    {
        try {
            service_.host_.SysOption.ChangePassword(newPassword);
        } catch (const IniWriteError& e) {
            return e.what();
        }
        return {};
    }

private:
    const InterfaceService& service_;
};

// Only wires things together. The listener, the link and the console are made in Start, from the
// options as they stand then; backlog_ exists at once, so PollBacklog does not depend on Start.
InterfaceService::InterfaceService(InterfaceHost& host, Publish publish, RequestListener::Heartbeat heartbeat,
                                   StartLine startLine)
    : host_(host),
      publish_(std::move(publish)),
      heartbeat_(std::move(heartbeat)),
      startLine_(startLine),
      tally_(host.TimeSource),
      backlog_(std::make_unique<TraceMonitor>(host.RecordManager, host.LogFile))
{
}

InterfaceService::~InterfaceService()
{
    // Ends the threads that reach this object through captured pointers before its members are
    // destroyed.
    Stop();
}

void InterfaceService::Tell(MessagePriority priority, std::string text, bool alert) const
{
    // Published first, because the next step moves the text away. The live log gets it even when
    // there is no publish callback.
    liveLog_.Publish(text);
    if (publish_)
        publish_(OperatorMessage{priority, std::move(text), alert});
}

bool InterfaceService::Start()
{
    // Set before the listener and the link exist, so that notices caused by their requests reach
    // the operator. The callback captures this, and Stop takes it back.
    if (host_.DoorlockDriver)
        host_.DoorlockDriver->SetLibraryNotice(
            [this](const std::string& text) { Tell(MessagePriority::Warning, text); });
    startedAt_ = Clock::now();
    const IniFile options(host_.SysOption.IniFileName);
    consoleSettings_ = ConsoleSettings::Load(options, host_.SysOption.IniFileName.parent_path());
    if (host_.DoorlockDriver)
        encoderMode_ = ModeName(EncoderLibrarySettings::Load(options).Mode);
    if (consoleSettings_.Enabled())
        SeedTally();
    StartListener();
    for (const std::string& notice : host_.SysOption.StartupNotices())
        Tell(MessagePriority::Warning, notice);
    if (host_.Kind == InterfaceKind::Doorlock)
        StartKeyCardLink();
    StartConsole();
    // A configured link must have started, but need not be up yet. With the link off, the listener
    // alone decides; a console that failed does not change the result.
    return listener_->IsListening() && (!linkConfigured_ || linkStarted_);
}

void InterfaceService::StartListener()
{
    // Null when no service belongs to the host's kind; the factory below then returns no handler
    // and the port is 0.
    const KindService* kind = ServiceOf(host_.Kind);
    // The factory makes a new handler for each request. It copies kind and metered but reaches
    // host_, metrics_ and tally_ through this, so the listener has to end before the service.
    listener_ = std::make_unique<RequestListener>(
        [this, kind, metered = consoleSettings_.Enabled()]() -> std::unique_ptr<TMessageHandler> {
            if (!kind)
                return nullptr;
            // Counted only for the console's metrics, which nothing else reads.
            if (metered)
                return std::make_unique<MeteredHandler>(kind->CreateHandler(host_), metrics_, &tally_);
            return kind->CreateHandler(host_);
        },
        [this] { return host_.KeepsConnectionOpen(); }, ListenerSettings::From(host_.SysOption),
        [this](std::string_view line) { host_.LogFile.Write(line); },
        [this] {
            // Kept as a bare tick count, which Health turns back into a duration; 0 means no pass
            // yet.
            lastAcceptPass_ = Clock::now().time_since_epoch().count();
            if (heartbeat_)
                heartbeat_();
        });
    // Told before the bind is tried, the line appears even if the errors of a failed start follow
    // it. OnceListening holds it back until Start has returned without throwing.
    if (kind && startLine_ == StartLine::BeforeBinding)
        Tell(MessagePriority::Info, std::string(kind->StartLine));
    // PortKey is a pointer to member, so each kind's service picks its own port setting without a
    // switch here.
    const std::int32_t port = kind ? host_.SysOption.*kind->PortKey : 0;
    try {
        listener_->Start(port);
        // Without this stamp Health could call a freshly bound listener stuck until its loop makes
        // the first pass.
        lastAcceptPass_ = Clock::now().time_since_epoch().count();
        if (kind && startLine_ == StartLine::OnceListening)
            Tell(MessagePriority::Info, std::string(kind->StartLine));
    } catch (const std::system_error& e) {
        ReportListenerNotStarted(e, port);
    }
}

void InterfaceService::ReportListenerNotStarted(const std::system_error& error, std::int32_t port)
{
    const std::string& address = host_.SysOption.ListenAddress;
    // A bad address outranks the error code as the reason. An empty one is valid and stands for
    // all local IPv4 addresses.
    const bool badAddress = !address.empty() && !IsIpAddress(address);
    const std::string reason = badAddress ? ListenAddressReason(address) : BindFailureReason(error.code(), port, address);
    // The listener logs a bad address itself; the system's own words go to
    // the log for everything else.
    if (!badAddress)
        host_.LogFile.Write("接口监听服务器没有启动：" + reason + " (" + error.what() + ")");
    // Told twice: as a plain line, then with the reason in front and the alert flag set.
    Tell(MessagePriority::Error, "接口监听服务器没有启动：" + reason + "。");
    Tell(MessagePriority::Error, reason + "，接口监听服务器没有启动。", true);
}

void InterfaceService::StartKeyCardLink()
{
    const FiasSettings fias = FiasSettings::Load(IniFile(host_.SysOption.IniFileName));
    // Reported ahead of the mode test, so problems are told even when the link is off.
    for (const std::string& problem : fias.Problems) {
        host_.LogFile.Write(problem);
        Tell(MessagePriority::Warning, problem);
    }
    if (fias.Mode == FiasSettings::LinkMode::Off)
        return;
    // Set before the start is tried, so a link that fails still counts as configured: Start
    // returns false and Health shows it as not started.
    linkConfigured_ = true;
    // With no host and port 5000 this reads "*:5000".
    fiasPeer_ = (fias.Host.empty() ? "*" : fias.Host) + ":" + std::to_string(fias.Port);
    // Built from the inside out: meteredKeys_ is given keys_, and the link is given meteredKeys_.
    // Stop takes them down in reverse.
    keys_ = std::make_unique<FiasDoorlockKeys>(host_.DoorlockDriver, TCardIssuer(host_), host_.SysOption,
                                               host_.TimeSource, fias);
    meteredKeys_ = std::make_unique<MeteredKeyHandler>(*keys_, consoleSettings_.Enabled() ? &tally_ : nullptr);
    // A desk's link admits its own list (the router's address), else the
    // XML listener's.
    const std::string allowed = fias.AllowedAddresses.value_or(host_.SysOption.AllowedPmsAddresses);
    link_ = std::make_unique<FiasLinkService>(fias, *meteredKeys_, host_.LogFile, allowed,
                                              [this](const std::string& line) { Tell(MessagePriority::Notice, line); });
    try {
        link_->Start();
        // Not reached when Start throws. The link object still exists then, which is why Health
        // and Status test this flag as well as the pointer.
        linkStarted_ = true;
    } catch (const std::system_error& e) {
        Tell(MessagePriority::Error, e.what());
    }
}

// Puts cards issued before this start back into the tally. The cast keeps the product signed and
// so negative: an HourCount of 24 would give -86400 seconds.
void InterfaceService::SeedTally()
{
    // Before the listener starts, so no card is counted from the store and
    // again as answered. Only a store that keeps every card tells the day.
    if (!host_.RecordManager || !host_.SysOption.SaveDoorlockRecord)
        return;
    // The hours shown reach further back than today's midnight.
    const DateTime since =
        host_.TimeSource.Now().AddSeconds(-3600 * static_cast<std::int64_t>(DaySummary::HourCount));
    // The tally is a convenience, so a failed read is logged and the server starts without the
    // stored cards.
    try {
        for (const StoredIssue& issue : ReadIssuesSince(host_.RecordManager->DbFileName, since))
            tally_.AddStored(issue.At, issue.Room, issue.Copy);
    } catch (const std::exception& e) {
        host_.LogFile.Write(std::string("网页控制台没有读到今天的发卡记录：") + e.what());
    }
}

void InterfaceService::StartConsole()
{
    // Told before the Enabled test, so problems are reported even when the console stays off.
    for (const std::string& problem : consoleSettings_.Problems) {
        host_.LogFile.Write(problem);
        Tell(MessagePriority::Error, problem);
    }
    if (!consoleSettings_.Enabled())
        return;
    // Made before the server, which is given a reference to it; Stop drops the server and leaves
    // the view in place.
    consoleView_ = std::make_unique<ConsoleView>(*this);
    console_ = std::make_unique<ConsoleServer>(consoleSettings_, *consoleView_, metrics_, liveLog_);
    try {
        console_->Start();
        // Reached only after a successful start, so the log file follows liveLog_ only when a
        // console is there to show it.
        host_.LogFile.Follow(&liveLog_);
        Tell(MessagePriority::Info, std::string("网页控制台已启动：") + (console_->UsesHttps() ? "https://" : "http://") +
                                        consoleSettings_.ListenAddress + ":" + std::to_string(console_->Port()) + "/");
    } catch (const ConsoleNotStarted& e) {
        // The empty pointer makes Health report that the console did not start, and keeps Stop
        // from stopping it.
        console_.reset();
        host_.LogFile.Write(e.what());
        Tell(MessagePriority::Error, e.what());
    }
}

// The console goes first, because its view reads the link and the listener that are dropped below.
// The link and its key handlers follow, and the listener comes last.
void InterfaceService::Stop()
{
    if (console_) {
        console_->Stop();
        console_.reset();
    }
    // The deadline is set before the link and the listener are stopped, as either may have an
    // encoder call under way. It is skipped when neither is left, as on a second Stop.
    if (host_.DoorlockDriver && (link_ || listener_))
        host_.DoorlockDriver->EndCallsBy(Clock::now() + EncoderCallStopBound);
    if (link_) {
        link_->Stop();
        // The link goes before the handlers it was given, and meteredKeys_ before the keys_ it
        // passes calls to.
        link_.reset();
        meteredKeys_.reset();
        keys_.reset();
    }
    // There is none before Start or after an earlier Stop, and then nothing below is left to undo.
    if (!listener_)
        return;
    // False means the listener's own wait ran out; the operator is alerted before the longer wait
    // below.
    if (listener_->Stop())
        Tell(MessagePriority::Info, "接口监听服务器已经停止。");
    else
        Tell(MessagePriority::Error, "Terminate Thread Timeout", true);
    // Waits for the threads still running.
    listener_.reset();
    // Removed only now, so library notices raised during the stop are still told.
    if (host_.DoorlockDriver)
        host_.DoorlockDriver->SetLibraryNotice({});
    // Every thread that wrote to the log for the server has ended.
    host_.LogFile.Follow(nullptr);
}

// The service does not call this itself; its owner has to, for the backlog warnings to appear.
void InterfaceService::PollBacklog()
{
    for (std::string& line : backlog_->Poll())
        Tell(MessagePriority::Warning, std::move(line));
}

std::vector<HealthCheck> InterfaceService::Health() const
{
    std::vector<HealthCheck> checks;

    // Starts out as failed, so a missing listener and one that is not bound give the same answer.
    HealthCheck listener{"listener", false, "not listening"};
    if (listener_ && listener_->IsListening()) {
        const Clock::duration sinceLastPass =
            Clock::now().time_since_epoch() - Clock::duration(lastAcceptPass_.load());
        // A last pass 2 seconds ago is accepting; one 5 or more seconds ago, or none at all, is
        // stuck.
        listener.Ok = lastAcceptPass_.load() != 0 && sinceLastPass < AcceptPassLimit;
        listener.Detail = (listener.Ok ? "accepting on " : "stuck on ") + listener_->Address().to_string() + ":" +
                          std::to_string(listener_->Port());
    }
    checks.push_back(std::move(listener));

    // A link that is switched off passes the check; a configured one passes only while it is up.
    if (!linkConfigured_)
        checks.push_back({"fias-link", true, "off"});
    else if (!link_ || !linkStarted_)
        checks.push_back({"fias-link", false, "did not start"});
    else
        checks.push_back({"fias-link", link_->IsUp(), link_->IsUp() ? "up" : "down"});
    if (link_)
        for (const FiasDeskState& desk : link_->DeskStates())
            checks.push_back({"fias-desk " + desk.EncoderCode, desk.Up,
                              (desk.Up ? "up since " : "down since ") + desk.Since.ToString() + " " + desk.Address});

    if (host_.RecordManager) {
        const std::filesystem::path& file = host_.RecordManager->DbFileName;
        // The file and its folder must both be writable. access() tests the real user id, and a
        // file that does not exist counts as not writable.
        const bool writable = ::access(file.c_str(), W_OK) == 0 && ::access(file.parent_path().c_str(), W_OK) == 0;
        checks.push_back({"store", writable, writable ? file.string() : file.string() + " is not writable"});
        const std::size_t pending = host_.RecordManager->PendingCount();
        // A single waiting record is enough to fail this check.
        checks.push_back({"records-pending", pending == 0, std::to_string(pending)});
    }
    const std::size_t waiting = host_.LogFile.LostCount();
    checks.push_back({"log-pending", waiting == 0, std::to_string(waiting)});
    // Problems in the settings list the console even when it is not enabled; one that is simply
    // off gets no entry.
    if (consoleSettings_.Enabled() || !consoleSettings_.Problems.empty())
        checks.push_back({"console", console_ != nullptr,
                          console_ ? "serving on port " + std::to_string(console_->Port()) : "did not start"});
    // A driver with no state to tell returns nothing, and its entry is then left out rather than
    // shown as failed.
    if (host_.DoorlockDriver) {
        if (const std::optional<TLibraryState> library = host_.DoorlockDriver->LibraryState())
            checks.push_back({"encoder-host", library->Ok, library->Detail});
        if (const std::optional<TLibraryState> connection = host_.DoorlockDriver->ConnectionState())
            checks.push_back({"encoder", connection->Ok, connection->Detail});
    }
    return checks;
}

// Parts with nothing to tell are left out: no listener, a configured link that is down and three
// waiting records give "not listening, FIAS link down, 3 records pending".
std::string InterfaceService::StatusLine() const
{
    std::string status;
    if (listener_ && listener_->IsListening())
        status = "listening on " + listener_->Address().to_string() + ":" + std::to_string(listener_->Port());
    else
        status = "not listening";
    if (linkConfigured_)
        status += link_ && link_->IsUp() ? ", FIAS link up" : ", FIAS link down";
    const std::size_t records = host_.RecordManager ? host_.RecordManager->PendingCount() : 0;
    const std::size_t entries = host_.LogFile.LostCount();
    if (records > 0)
        status += ", " + std::to_string(records) + " records pending";
    if (entries > 0)
        status += ", " + std::to_string(entries) + " log entries pending";
    return status;
}

ServerStatus InterfaceService::Status() const
{
    ServerStatus status;
    if (listener_) {
        // The address is filled in only while listening, but the connection counters are read from
        // any listener that exists.
        if (listener_->IsListening())
            status.Listener = listener_->Address().to_string() + ":" + std::to_string(listener_->Port());
        status.ConnectionsOpen = listener_->ActiveConnections();
        status.ConnectionsRefusedOverCap = listener_->RefusedOverCap();
        status.ConnectionsRefusedPeer = listener_->RefusedPeers();
        status.ConnectionsTimedOut = listener_->TimedOutConnections();
    }
    status.FiasConfigured = linkConfigured_;
    status.FiasUp = link_ && linkStarted_ && link_->IsUp();
    status.FiasPeer = fiasPeer_;
    if (link_)
        status.FiasDesks = link_->DeskStates();
    status.EncoderMode = encoderMode_;
    if (host_.DoorlockDriver) {
        if (const std::optional<TLibraryState> library = host_.DoorlockDriver->LibraryState()) {
            status.EncoderHostOk = library->Ok;
            status.EncoderHostDetail = library->Detail;
        }
    }
    status.RecordsPending = host_.RecordManager ? host_.RecordManager->PendingCount() : 0;
    status.LogEntriesPending = host_.LogFile.WaitingCount();
    status.LogEntriesLost = host_.LogFile.TotalLost();
    if (host_.DoorlockDriver)
        status.Encoder = host_.DoorlockDriver->EncoderState();
    // Stays without cards when the console is disabled, since neither SeedTally nor the metered
    // handlers then add to it.
    status.Today = tally_.Summary();
    // The same condition SeedTally uses, so it also tells whether cards from before this start
    // could have been counted.
    status.RecordsKept = host_.RecordManager && host_.SysOption.SaveDoorlockRecord;
    status.Version = LockgateVersion;
    // The cast cuts off fractions: 59.9 seconds show as 59.
    status.Uptime = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - startedAt_);
    return status;
}
