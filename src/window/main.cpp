// lockgate: builds the process-wide objects in start-up order, runs the main
// window until it closes, and tears everything down in reverse order.
#include "net/DescriptorLimit.h"
#include "common/SiteFolders.h"
#include "common/ProgramInfo.h"
#include "config/InstallSettings.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "doorlock/DoorlockRecordManager.h"
#include "common/ProgramFolder.h"
#include "config/IniFile.h"
#include "encoder/EncoderLibraryBinding.h"
#include "encoder/Option.h"
#include "window/Rvk7400DoorlockFactory.h"
#include "request/InterfaceHost.h"
#include "window/MainForm.h"
#include "ui/MessageBox.h"
#include "ui/GuardedApplication.h"

#include <csignal>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <string_view>

namespace {

constexpr const char* Usage = R"(Usage: lockgate [--help | --version]

The interface server between the hotel management system (the PMS) and the
door-lock card encoder: a window and TCP listeners for the PMS's requests
(door lock and hand tag on DoorlockPortNo, default 8886; police 8885; member
card 8883) and the key-card link. Without a display (DISPLAY or
WAYLAND_DISPLAY, or a Qt platform chosen with QT_QPA_PLATFORM or -platform)
it starts nothing and exits with status 1: the server without a window is
lockgated. It ends when its window closes or on SIGTERM.

The site's files live in its data folder: Option.ini (settings),
Install.ini (the installation's defaults), Client.db (the record store);
the daily logs yyyymmdd.LOG in its log folder. Both are the program folder,
the folder of the lockgate binary, unless chosen below or by the
environment (LOCKGATE_DATA_DIR, LOCKGATE_LOG_DIR). The encoder library is
librvk7400.so in the program folder, loaded into lockgate, unless section
[EncoderLibrary] of Option.ini chooses a host process or Wine.

Options:
  --data-dir DIR  the site's data folder
  --log-dir DIR   the folder of the daily logs (default: the data folder)
  --help          this text
  --version       the program's name and version
Qt's own options (-platform NAME and the like) are taken as usual.
)";

// Whether the window has somewhere to go: a display, or a Qt platform
// chosen on purpose (QT_QPA_PLATFORM, or Qt's -platform option; the tests
// and scripts/run.sh choose offscreen). Without one it would run unseen,
// its alerts (a port already taken) shown to nobody.
bool HasDisplay(int argc, char* argv[])
{
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-platform" || arg == "--platform" || arg.starts_with("-platform=") ||
            arg.starts_with("--platform="))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    // Only exactly --help or --version is answered; every other command line
    // goes to Qt as before, which takes its own options (-platform, -style,
    // also spelt with two dashes) and would find some of them refused by a
    // list of ours that does not follow the Qt in use.
    if (const std::optional<int> answered = AnswerHelpOrVersion(argc, argv, "lockgate", Usage))
        return *answered;
    std::signal(SIGPIPE, SIG_IGN);  // a PMS that hangs up must not end the process
    RaiseDescriptorLimit();          // the listener's connection cap is kept below it
    std::signal(SIGXFSZ, SIG_IGN);  // a file size limit fails the write (counted, kept), not the process
    SiteFolders folders;
    try {
        folders = SiteFolders::Choose(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "lockgate: %s\nTry 'lockgate --help'.\n", e.what());
        return 2;
    }
    if (!HasDisplay(argc, argv)) {
        std::fprintf(stderr, "lockgate: 没有显示器 (no display: DISPLAY and WAYLAND_DISPLAY are not set); the "
                             "service without a window is lockgated (sudo systemctl start lockgate)\n");
        return 1;
    }
    const std::filesystem::path& folder = folders.Data;
    const InstallSettings install = InstallSettings::Load(folder);

    // The two options objects live until the process ends.
    static TOption doorlockOptions(folder / "Option.ini", install.LockDbPassword);
    doorlockOptions.Load();
    static TSysOption sysOption(folder / "Option.ini", install.AdminPassword);
    sysOption.Load();
    TLogFile logFile(folders.Logs, sysOption);
    // Goes before the log writer; a store that cannot be opened logs why and
    // tries again at its next operation.
    TDoorlockRecordManager recordManager(logFile);
    recordManager.DbFileName = folder / TDoorlockRecordManager::FileName;
    recordManager.Open();
    for (const std::string& notice : sysOption.StartupNotices())
        logFile.Write(notice);
    for (const std::string& notice : doorlockOptions.StartupNotices())
        logFile.Write(notice);

    GuardedApplication app(argc, argv);

    const EncoderLibrarySettings librarySettings = EncoderLibrarySettings::Load(IniFile(folder / "Option.ini"));
    for (const std::string& problem : librarySettings.Problems)
        logFile.Write(problem);
    std::optional<EncoderLibraryBinding> encoderLibrary;
    InterfaceHost host(sysOption, logFile, &recordManager);
    try {
        try {
            encoderLibrary.emplace(librarySettings,
                                   EncoderLibraryBinding::Folders{ProgramFolder(), folders.Data, folders.Logs},
                                   [&logFile](std::string_view line) { logFile.Write(line); });
        } catch (const std::runtime_error& e) {
            logFile.Write(e.what());
            std::fprintf(stderr, "lockgate: %s\n", e.what());
            throw;
        }
        const std::unique_ptr<TRvk7400Doorlock> driver =
            CreateRvk7400Doorlock(doorlockOptions, logFile, encoderLibrary->Library());
        driver->Open();
        RunInterfaceHost(host, driver.get(), install);
        driver->Close();
    } catch (const std::exception& e) {
        MessageBox::Show(nullptr, QGuiApplication::applicationDisplayName(), QString::fromUtf8(e.what()),
                         MessageIcon::Error);
        return 1;
    }
    return 0;
}
