// lockgated: the door-lock interface server as a service, without a window:
// the same server as lockgate's, its operator messages to the journal, its
// state to systemd, and the administration commands an operator needs
// without a display.
#include "common/ProcessStopping.h"
#include "common/ProgramInfo.h"
#include "common/SiteFolders.h"
#include "config/DayLog.h"
#include "config/InstallSettings.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "daemon/HealthSocket.h"
#include "daemon/Journal.h"
#include "daemon/SystemdNotifier.h"
#include "doorlock/DoorlockRecordManager.h"
#include "common/ProgramFolder.h"
#include "config/IniFile.h"
#include "encoder/EncoderLibraryBinding.h"
#include "encoder/Option.h"
#include "encoder/Rvk7400Doorlock.h"
#include "request/InterfaceHost.h"
#include "server/InterfaceService.h"
#include "net/DescriptorLimit.h"
#include "service/Administration.h"

#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <future>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace {

constexpr const char* Usage = R"(Usage: lockgated [--data-dir DIR] [--log-dir DIR] [COMMAND]

The door-lock interface server as a service: the TCP listener for the PMS's
requests (DoorlockPortNo, default 8886) and the key-card link, without a
window. Operator messages go to standard error with the journal's priority
prefixes; under systemd (Type=notify) it reports when it is ready, a status
line and a sign of life to the watchdog. It ends on SIGTERM or SIGINT; a
listener that cannot start ends it with status 1.

Without a command it runs the server. Commands:
  --check               every problem of Option.ini and Install.ini, one a
                        line; status 0 when there is none, 1 otherwise
  --settings            the settings in force, secrets only as set or not
  --set-admin-password  the new administrator password, the first line of
                        standard input (typed unseen on a terminal)
  --set-lock-password   the new lock-database password, the same way
  --health              ask the running server: one line per check, status 0
                        when all are ok, 1 otherwise (touches neither the
                        encoder nor the log)
  --log [DAY]           a day's log (DAY: yyyymmdd, default today) in UTF-8
  --help                this text
  --version             the program's name and version

Folders:
  --data-dir DIR        Option.ini, Install.ini, Client.db and the encoder
                        library's state (default: $LOCKGATE_DATA_DIR, else
                        the program folder)
  --log-dir DIR         the daily logs yyyymmdd.LOG (default:
                        $LOCKGATE_LOG_DIR, else the data folder)
)";

// How long the listener waits for the encoder library to start and connect
// before it serves anyway.
constexpr std::chrono::seconds EncoderHeadStart{2};

void Tell(MessagePriority priority, std::string text)
{
    WriteToJournal(OperatorMessage{priority, std::move(text), false});
}

// Termination signals are taken by the main thread with sigtimedwait: every
// thread started after this inherits the mask and never sees them.
sigset_t BlockTerminationSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Waits for a termination signal, doing the periodic work every two
// seconds meanwhile.
template <typename Periodic>
void WaitForTermination(const sigset_t& signals, Periodic periodic)
{
    const timespec interval{2, 0};
    for (;;) {
        const int signal = ::sigtimedwait(&signals, nullptr, &interval);
        if (signal == SIGTERM || signal == SIGINT) {
            // An encoder host the same stop signalled ends as part of it.
            MarkProcessStopping();
            return;
        }
        periodic();
    }
}

// While the server stops, a second termination signal (a library call that
// never returns keeps a request, and so the stop, waiting) ends the process
// at once with status 128 + the signal number, saying so in the log and
// the journal.
class SecondSignalWatch {
public:
    SecondSignalWatch(const sigset_t& signals, TLogFile& log)
        : thread_([signals, &log](std::stop_token stop) {
              const timespec interval{0, 100'000'000};
              while (!stop.stop_requested()) {
                  const int signal = ::sigtimedwait(&signals, nullptr, &interval);
                  if (signal != SIGTERM && signal != SIGINT)
                      continue;
                  const std::string line = "关闭过程中再次收到终止信号(" + std::to_string(signal) + ")，立即退出";
                  log.Write(line);
                  Tell(MessagePriority::Error, line);
                  std::_Exit(128 + signal);
              }
          })
    {
    }

private:
    std::jthread thread_;
};

int RunServer(const SiteFolders& folders)
{
    const sigset_t signals = BlockTerminationSignals();
    std::signal(SIGPIPE, SIG_IGN);  // a PMS that hangs up must not end the process
    std::signal(SIGXFSZ, SIG_IGN);  // a file size limit fails the write, not the process
    RaiseDescriptorLimit();

    const InstallSettings install = InstallSettings::Load(folders.Data);
    TOption doorlockOptions(folders.Data / "Option.ini", install.LockDbPassword);
    doorlockOptions.Load();
    TSysOption sysOption(folders.Data / "Option.ini", install.AdminPassword);
    sysOption.Load();
    TLogFile logFile(folders.Logs, sysOption);
    // An Option.ini an editor left open to others is closed again; the
    // day's log says so.
    if (const std::optional<std::string> closed = CloseSettingsFile(folders.Data / "Option.ini"))
        logFile.Write(*closed);
    TDoorlockRecordManager recordManager(logFile);
    recordManager.DbFileName = folders.Data / TDoorlockRecordManager::FileName;
    recordManager.Open();
    for (const std::string& notice : sysOption.StartupNotices())
        logFile.Write(notice);
    for (const std::string& notice : doorlockOptions.StartupNotices()) {
        logFile.Write(notice);
        Tell(MessagePriority::Warning, notice);
    }

    const EncoderLibrarySettings librarySettings =
        EncoderLibrarySettings::Load(IniFile(folders.Data / "Option.ini"));
    for (const std::string& problem : librarySettings.Problems)
        logFile.Write(problem);
    std::optional<EncoderLibraryBinding> encoderLibrary;
    try {
        encoderLibrary.emplace(librarySettings, EncoderLibraryBinding::Folders{ProgramFolder(), folders.Data, folders.Logs},
                               [&logFile](std::string_view line) { logFile.Write(line); });
    } catch (const std::runtime_error& e) {
        logFile.Write(e.what());
        Tell(MessagePriority::Error, std::string("lockgated 没有启动 (not started): ") + e.what());
        return 1;
    }

    InterfaceHost host(sysOption, logFile, &recordManager);
    host.Kind = InterfaceKind::Doorlock;
    TRvk7400Doorlock driver(doorlockOptions, logFile, nullptr, encoderLibrary->Library());
    host.DoorlockDriver = &driver;

    // The listener never waits long for the encoder: the library starts and
    // connects on a thread of its own, requests meanwhile are answered at
    // once with "encoder not ready", and a stop ends its start by the
    // stop's deadline. A library that is ready within the head start (the
    // usual case) is ready before the first request can come.
    // A failure to connect to the lock database at start reaches the
    // journal too (the server, once started, tells the rest).
    driver.SetLibraryNotice([](const std::string& line) { Tell(MessagePriority::Warning, line); });
    std::promise<void> openedPromise;
    std::future<void> opened = openedPromise.get_future();
    std::jthread opening([&driver, &openedPromise, &logFile] {
        try {
            driver.OpenWhileServing();
        } catch (const std::exception& e) {
            // Options the library cannot be given (a text not in GBK):
            // the service serves on, and card requests fail.
            logFile.Write(std::string("连接门锁服务器失败:") + e.what());
            Tell(MessagePriority::Error, std::string("连接门锁服务器失败:") + e.what());
        }
        openedPromise.set_value();
    });
    opened.wait_for(EncoderHeadStart);

    SystemdNotifier notifier;
    InterfaceService server(host, WriteToJournal, [&notifier] { notifier.WatchdogPass(); },
                            InterfaceService::StartLine::OnceListening);
    if (!server.Start()) {
        Tell(MessagePriority::Error, "lockgated 没有启动：接口监听服务器或 FIAS 链路未能启动，详见上文和日志。");
        server.Stop();
        driver.Close();
        return 1;
    }
    std::optional<HealthSocket> health;
    try {
        health.emplace(folders.Data / HealthSocket::FileName, [&server] { return server.Health(); });
    } catch (const std::system_error& e) {
        Tell(MessagePriority::Warning, std::string("健康检查接口没有启动：") + e.what());
    }
    notifier.Ready(server.StatusLine());

    WaitForTermination(signals, [&] {
        server.PollBacklog();
        notifier.Status(server.StatusLine());
    });

    notifier.Stopping();
    const SecondSignalWatch secondSignal(signals, logFile);
    health.reset();
    server.Stop();
    opening.join();
    driver.Close();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (const std::optional<int> answered = AnswerHelpOrVersion(argc, argv, "lockgated", Usage))
        return *answered;
    SiteFolders folders;
    try {
        folders = SiteFolders::Choose(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "lockgated: %s\nTry 'lockgated --help'.\n", e.what());
        return 2;
    }
    const std::string_view command = argc > 1 ? argv[1] : "";
    // An administration command may be run by root (or with its typing) as
    // the service user, whose other processes could trace it and act on
    // its terminal: it makes itself non-dumpable, which closes it to them.
    if (argc > 1)
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    try {
        if (argc == 1)
            return RunServer(folders);
        if (command == "--log" && argc <= 3) {
            const std::optional<std::string_view> day =
                argc == 3 ? std::optional<std::string_view>(argv[2]) : std::nullopt;
            return PrintDayLog(folders.Logs, day, SystemClock::Instance(), std::cout, std::cerr);
        }
        if (argc == 2) {
            if (command == "--health")
                return AskHealth(folders.Data / HealthSocket::FileName, std::cout);
            if (command == "--check")
                return CheckSettings(folders, std::cout);
            if (command == "--settings")
                return PrintSettings(folders, std::cout);
            if (command == "--set-admin-password")
                return SetAdminPassword(folders, std::cin, std::cout);
            if (command == "--set-lock-password")
                return SetLockDbPassword(folders, std::cin, std::cout);
        }
        if (command == "--help" || command == "--version")
            return *AnswerHelpOrVersion(argc, argv, "lockgated", Usage);
    } catch (const std::exception& e) {
        Tell(MessagePriority::Error, std::string("lockgated: ") + e.what());
        return 1;
    }
    std::fprintf(stderr, "lockgated: unknown command: %s\nTry 'lockgated --help'.\n", argv[1]);
    return 2;
}
