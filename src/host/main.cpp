// lockgate: builds the process-wide objects in start-up order, runs the main
// window until it closes, and tears everything down in reverse order.
#include "common/ProgramFolder.h"
#include "config/InstallSettings.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "host/InterfaceHost.h"
#include "host/MainForm.h"

#include <QApplication>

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
    const std::filesystem::path folder = ProgramFolder();
    const InstallSettings install = InstallSettings::Load(folder);

    TSysOption sysOption(folder / "Option.ini", install.AdminPassword);
    sysOption.Load();
    TLogFile logFile(TLogFile::FileNameFor(folder, SystemClock::Instance().Now()), sysOption);

    ChooseHeadlessWhenNoDisplay();
    QApplication app(argc, argv);

    InterfaceHost host(sysOption, logFile, nullptr);
    RunInterfaceHost(host, nullptr, install);
    return 0;
}
