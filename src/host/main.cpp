// lockgate: builds the process-wide objects in start-up order, runs the main
// window until it closes, and tears everything down in reverse order.
#include "net/DescriptorLimit.h"
#include "common/ProgramFolder.h"
#include "config/InstallSettings.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "doorlock/DoorlockRecordManager.h"
#include "encoder/Option.h"
#include "encoder/Rvk7400DoorlockFactory.h"
#include "host/InterfaceHost.h"
#include "host/MainForm.h"
#include "ui/MessageBox.h"
#include "ui/GuardedApplication.h"

#include <csignal>
#include <cstdlib>

namespace {

// Without a display the window lives off screen and the listener serves.
void ChooseHeadlessWhenNoDisplay()
{
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

} // namespace

int main(int argc, char* argv[])
{
    std::signal(SIGPIPE, SIG_IGN);  // a PMS that hangs up must not end the process
    RaiseDescriptorLimit();          // the listener's connection cap is kept below it
    std::signal(SIGXFSZ, SIG_IGN);  // a file size limit fails the write (counted, kept), not the process
    const std::filesystem::path folder = ProgramFolder();
    const InstallSettings install = InstallSettings::Load(folder);

    // The two options objects live until the process ends.
    static TOption doorlockOptions(folder / "Option.ini", install.LockDbPassword);
    doorlockOptions.Load();
    static TSysOption sysOption(folder / "Option.ini", install.AdminPassword);
    sysOption.Load();
    TLogFile logFile(TLogFile::FileNameFor(folder, SystemClock::Instance().Now()), sysOption);
    // Goes before the log writer; a store that cannot be opened logs why and
    // tries again at its next operation.
    TDoorlockRecordManager recordManager(logFile);
    recordManager.DbFileName = folder / TDoorlockRecordManager::FileName;
    recordManager.Open();
    for (const std::string& notice : sysOption.StartupNotices())
        logFile.Write(notice);
    for (const std::string& notice : doorlockOptions.StartupNotices())
        logFile.Write(notice);

    ChooseHeadlessWhenNoDisplay();
    GuardedApplication app(argc, argv);

    InterfaceHost host(sysOption, logFile, &recordManager);
    try {
        const std::unique_ptr<TRvk7400Doorlock> driver = CreateRvk7400Doorlock(doorlockOptions, logFile);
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
