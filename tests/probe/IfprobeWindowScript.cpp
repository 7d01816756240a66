// Drives ifprobe's real window against the encoder library beside this
// program, as an installer would: connect, a card for a new stay, read it,
// cancel it. The end-to-end test copies this program into an installed
// program folder (it finds librvk7400.so through $ORIGIN, as ifprobe does),
// runs it there and checks what the window showed and what the library
// journaled. It reaches the library as ifprobe does ([EncoderLibrary] of
// the data folder's Option.ini) and ends by telling of a host process.
// With "kill-host" the library's host process is killed once connected,
// and the script goes on when the binding has logged its end; the lines
// the binding logs are shown as "log ...".
// Usage: IfprobeWindowScript USER PASSWORD [kill-host]
#include "common/ProgramFolder.h"
#include "common/SiteFolders.h"
#include "config/IniFile.h"
#include "encoder/EncoderLibraryBinding.h"
#include "probe/IfprobeForm.h"
#include "ui/GuardedApplication.h"
#include "ui/MessageBox.h"

#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

void Print(const QString& line)
{
    std::puts(line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "kill-host")) {
        std::fputs("usage: IfprobeWindowScript USER PASSWORD [kill-host]\n", stderr);
        return 2;
    }
    GuardedApplication app(argc, argv);
    MessageBox::SetObserver([](const QString& caption, const QString& text, MessageIcon) {
        Print("message " + caption + ": " + text);
    });
    const SiteFolders folders = SiteFolders::FromEnvironment();
    std::mutex logMutex;
    std::vector<std::string> logged;
    EncoderLibraryBinding binding(EncoderLibrarySettings::Load(IniFile(folders.Data / "Option.ini")),
                                  {ProgramFolder(), folders.Data, folders.Logs}, [&](std::string_view line) {
                                      const std::lock_guard lock(logMutex);
                                      logged.emplace_back(line);
                                  });
    const auto printLogged = [&] {
        const std::lock_guard lock(logMutex);
        for (const std::string& line : logged)
            Print(QString::fromStdString("log " + line));
        const bool ended = !logged.empty() && logged.back().find("两次操作之间退出") != std::string::npos;
        logged.clear();
        return ended;
    };
    TIfprobeForm form(binding.Library());
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    const auto edit = [&form](const char* name) { return form.findChild<QLineEdit*>(name); };
    const auto click = [&form](const char* name) {
        QTest::mouseClick(form.findChild<QPushButton*>(name), Qt::LeftButton);
    };
    const auto status = [&] { Print("status " + edit("returnValue")->text() + " " + edit("returnStr")->text()); };

    edit("txtUserName")->setText(QString::fromLocal8Bit(argv[1]));
    edit("txtPassword")->setText(QString::fromLocal8Bit(argv[2]));
    click("btnConnect");
    if (argc == 4) {
        std::smatch pid;
        const std::string detail = binding.Library().HostState().value_or(TLibraryState{}).Detail;
        if (!std::regex_search(detail, pid, std::regex("pid ([0-9]+)")))
            return 1;
        printLogged();
        ::kill(std::stoi(pid[1].str()), SIGKILL);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!printLogged() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    edit("txtRoomToBeEncoded")->setText("0101");
    form.findChild<QDateEdit*>("dateCheckin")->setDate(QDate(2026, 12, 16));
    form.findChild<QTimeEdit*>("timeCheckin")->setTime(QTime(14, 0));
    form.findChild<QDateEdit*>("dateCheckout")->setDate(QDate(2026, 12, 18));
    form.findChild<QTimeEdit*>("timeCheckout")->setTime(QTime(12, 0));
    click("btnCheckInNew");
    status();

    click("btnReadCard");
    Print("read " + edit("txtRoomNameRead")->text() + " | " + edit("txtCardSNr")->text() + " | " +
          edit("txtCheckInDatetime")->text() + " | " + edit("txtCheckOutDatetime")->text());
    status();

    click("btnCancelCard");
    status();
    printLogged();
    if (const std::optional<TLibraryState> host = binding.Library().HostState())
        Print(QString::fromStdString("host " + host->Detail));
    return 0;
}
