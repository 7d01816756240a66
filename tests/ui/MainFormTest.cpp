/*
 * Tests the main window as the door-lock kind: its texts, menus and toolbar, the listener it
 * starts, the password asked for before protected actions, and the notes in its memo. init builds
 * a host in a temporary folder with a driver that counts option calls, and MakeWindow shows a
 * window on it. Options that concern the listener have to be set before the window is made,
 * because opening it starts the listener. Modal dialogs are answered by handlers set up before the
 * action that opens them.
 */
#include "common/Gbk.h"
#include "config/InstallSettings.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockRecordManager.h"
#include "window/ChangePasswordForm.h"
#include "window/CheckPasswordForm.h"
#include "window/MainForm.h"
#include "server/RequestListener.h"
#include "support/ClientDb.h"
#include "support/TempDir.h"
#include "support/TestClient.h"
#include "support/UiTestSupport.h"

#include <QAction>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

namespace {
// Counts the ShowOptions calls and opens nothing, so a test can tell whether an action got past
// the password and reached the driver.
struct OptionsDriver : TBaseDoorlock {
    int showOptionsCalls = 0;
    void ShowOptions() override { ++showOptionsCalls; }
};
} // namespace

class MainFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> dir;
    // The later objects are built from the earlier ones. At the end they are destroyed in reverse
    // order, so the folder is removed last.
    std::unique_ptr<TSysOption> options;
    std::unique_ptr<TLogFile> log;
    std::unique_ptr<InterfaceHost> host;
    InstallSettings install;
    OptionsDriver driver;

    std::unique_ptr<TMainForm> MakeWindow()
    {
        auto window = std::make_unique<TMainForm>(*host, install);
        window->show();
        return window;
    }
    static QString Memo(TMainForm& w) { return w.findChild<QPlainTextEdit*>("InfoMemo")->toPlainText(); }
    static QAction* Action(TMainForm& w, const char* name) { return w.findChild<QAction*>(name); }
    static void AnswerPrompt(const QString& password)
    {
        OnNextModal<TCheckPasswordForm>([password](TCheckPasswordForm* form) {
            Type(form, "edtPswd", password);
            Click(form, "btnOK");
        });
    }
    static void CancelPrompt()
    {
        OnNextModal<TCheckPasswordForm>([](TCheckPasswordForm* form) { Click(form, "btnCancel"); });
    }

private slots:
    void init()
    {
        dir = std::make_unique<TempDir>();
        options = std::make_unique<TSysOption>(*dir / "Option.ini", "qemzik");
        options->DoorlockPortNo = 0;  // any free port
        log = std::make_unique<TLogFile>(dir->Path(), *options);
        host = std::make_unique<InterfaceHost>(*options, *log, nullptr);
        host->Kind = InterfaceKind::Doorlock;
        host->DoorlockDriver = &driver;
        // The driver is one object for the whole run, so each test has to start its count again.
        driver.showOptionsCalls = 0;
    }

    void startsListeningWithTheKindsTexts()
    {
        auto window = MakeWindow();
        QCOMPARE(window->windowTitle(), QString("TarvoQuilo门锁接口"));
        QCOMPARE(QGuiApplication::applicationDisplayName(), QString("TarvoQuilo门锁接口"));
        QCOMPARE(Memo(*window), QString("门锁接口监听服务器已经启动..."));
        QVERIFY(window->Listener()->IsListening());
        // The constructor throws when the connection is refused, so making the client is a check
        // in itself.
        TestClient client(window->Listener()->Port());

        QCOMPARE(Action(*window, "OptionAction")->text(), QString("选项(&O)..."));
        QCOMPARE(Action(*window, "TestAction")->text(), QString("测试(&T)"));
        QCOMPARE(Action(*window, "ChangePasswordAction")->text(), QString("更改管理员密码(&C)"));
        QCOMPARE(Action(*window, "AboutAction")->text(), QString("关于(&A)..."));
        QCOMPARE(Action(*window, "ExitAction")->text(), QString("退出(&X)"));
        QStringList toolTips;
        for (const char* name : {"OptionAction", "ChangePasswordAction", "AboutAction", "ExitAction"})
            toolTips << Action(*window, name)->toolTip();
        QCOMPARE(toolTips, QStringList({"选项", "更改管理员密码", "关于", "退出"}));
        // Separators become a dash, so their places are compared along with the buttons.
        // TestAction is not on the toolbar and appears in the menu alone.
        QStringList toolBar;
        for (QAction* a : window->findChild<QToolBar*>("ToolBar")->actions())
            toolBar << (a->isSeparator() ? "-" : a->objectName());
        QCOMPARE(toolBar, QStringList({"OptionAction", "ChangePasswordAction", "-", "AboutAction", "-", "ExitAction"}));
        QStringList menus;
        // Each menu title is followed by its entries in one flat list, so an action moved to
        // another menu changes the result.
        for (QAction* m : window->findChild<QMenuBar*>("MainMenu")->actions()) {
            menus << m->text();
            for (QAction* a : m->menu()->actions())
                menus << (a->isSeparator() ? "-" : a->objectName());
        }
        QCOMPARE(menus, QStringList({"文件(&F)", "ExitAction", "工具(&T)", "OptionAction", "TestAction", "-",
                                     "ChangePasswordAction", "帮助(&H)", "AboutAction"}));
    }

    // Turns the log file's GBK bytes into text that can be compared. It stands among the slots but
    // is not run as a test, because Qt Test runs just those that return void and take no
    // arguments.
    QString LogText() const { return QString::fromStdString(GbkToUtf8(ReadBytes(log->FileName()))); }

    void portTakenIsReportedInChineseAndTheWindowStillOpens()
    {
        // The occupant takes any free port, and the window is then told to use that same port. Its
        // own attempt to listen thus fails without a fixed number in the test.
        RequestListener occupant([] { return nullptr; }, [] { return false; });
        occupant.Start(0);
        options->DoorlockPortNo = occupant.Port();
        const QString port = QString::number(occupant.Port());
        // Has to exist before the window, because the error is reported while the window is being
        // opened.
        MessageLog messages;
        auto window = MakeWindow();
        QCOMPARE(messages.messages.size(), 1u);
        QCOMPARE(messages.messages[0].caption, QString("TarvoQuilo门锁接口"));
        QCOMPARE(messages.messages[0].text, "端口 " + port + " 已被其他程序占用，接口监听服务器没有启动。");
        QCOMPARE(messages.messages[0].icon, MessageIcon::Error);
        QCOMPARE(Memo(*window), "门锁接口监听服务器已经启动...\n接口监听服务器没有启动：端口 " + port + " 已被其他程序占用。");
        // The log entry goes further than the memo line: a bracket follows the Chinese text, and
        // the system's own wording has to be in the log as well.
        QVERIFY2(LogText().contains("接口监听服务器没有启动：端口 " + port + " 已被其他程序占用 (") &&
                     LogText().contains("in use"),
                 qPrintable(LogText()));
        QVERIFY(!window->Listener()->IsListening());
        QVERIFY(window->isVisible());
    }

    void listenAddressThatIsNoAddressIsReportedInChinese()
    {
        options->ListenAddress = "bogus";
        MessageLog messages;
        auto window = MakeWindow();
        const QString reason = "Option.ini 中 ListenAddress 的值“bogus”不是有效的 IP 地址";
        QCOMPARE(messages.messages.size(), 1u);
        // Just the start and the end of the message are fixed; what stands between them is left
        // open.
        QVERIFY2(messages.messages[0].text.startsWith(reason), qPrintable(messages.messages[0].text));
        QVERIFY(messages.messages[0].text.endsWith("，接口监听服务器没有启动。"));
        const QStringList memo = Memo(*window).split('\n');
        QCOMPARE(memo.size(), 2);
        QCOMPARE(memo[0], QString("门锁接口监听服务器已经启动..."));
        QVERIFY2(memo[1].startsWith("接口监听服务器没有启动：" + reason), qPrintable(memo[1]));
        QVERIFY2(LogText().contains("\"bogus\"不是有效的 IP 地址"), qPrintable(LogText()));
        QVERIFY(!window->Listener()->IsListening());
    }

    void closingNeedsThePassword()
    {
        MessageLog messages;
        auto window = MakeWindow();
        QSignalSpy closed(window.get(), &TMainForm::Closed);

        CancelPrompt();
        // QWidget::close returns false when the window ignores the close event, as it has to after
        // a cancelled prompt.
        QVERIFY(!window->close());
        // A wrong password leaves the prompt open, so the same handler can go on and cancel it.
        OnNextModal<TCheckPasswordForm>([](TCheckPasswordForm* form) {
            Type(form, "edtPswd", "wrong");
            Click(form, "btnOK");
            QVERIFY(form->isVisible());
            Click(form, "btnCancel");
        });
        QVERIFY(!window->close());
        QVERIFY(window->Listener()->IsListening());
        // A refused close must leave the listener running: a new connection is still accepted.
        TestClient stillServing(window->Listener()->Port());
        QCOMPARE(closed.count(), 0);

        OnNextModal<TCheckPasswordForm>([](TCheckPasswordForm* form) {
            Type(form, "edtPswd", "wrong");
            Click(form, "btnOK");
            Type(form, "edtPswd", "qemzik");
            Click(form, "btnOK");
        });
        Action(*window, "ExitAction")->trigger();
        QVERIFY(!window->isVisible());
        QCOMPARE(closed.count(), 1);
        QCOMPARE(messages.messages.size(), 2u);  // the two wrong tries

        // Read before the reset, because the listener goes away with the window. Afterwards a
        // connection to this port has to fail.
        const auto port = window->Listener()->Port();
        window.reset();  // stops the listener
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, TestClient{port});
    }

    void noPasswordAnywhereAcceptsNoEntryAndTheMemoSaysSo()
    {
        options->Password = "";  // none in Option.ini, none from the installation
        MessageLog messages;
        auto window = MakeWindow();
        QVERIFY(Memo(*window).startsWith("门锁接口监听服务器已经启动...\n"));
        QVERIFY(Memo(*window).contains("AdminPassword"));
        // The stored password is empty, so a plain comparison would accept an empty entry. The
        // prompt has to refuse it and stay open.
        OnNextModal<TCheckPasswordForm>([](TCheckPasswordForm* form) {
            Click(form, "btnOK");  // an empty entry
            QVERIFY(form->isVisible());
            Click(form, "btnCancel");
        });
        Action(*window, "OptionAction")->trigger();
        QCOMPARE(driver.showOptionsCalls, 0);
        CancelPrompt();
        QVERIFY(!window->close());
    }

    void optionActionNeedsThePasswordAndADriver()
    {
        auto window = MakeWindow();
        CancelPrompt();
        Action(*window, "OptionAction")->trigger();
        QCOMPARE(driver.showOptionsCalls, 0);
        AnswerPrompt("qemzik");
        Action(*window, "OptionAction")->trigger();
        QCOMPARE(driver.showOptionsCalls, 1);
        // The password is right this time too, so the unchanged count is due to the missing driver
        // and not to the prompt.
        host->DoorlockDriver = nullptr;
        AnswerPrompt("qemzik");
        Action(*window, "OptionAction")->trigger();
        QCOMPARE(driver.showOptionsCalls, 1);
    }

    void changePasswordActionOpensTheChangeDialogAfterThePrompt()
    {
        MessageLog messages;
        auto window = MakeWindow();
        AnswerPrompt("qemzik");
        // Two handlers are waiting at once: the one above answers the password prompt, and this
        // one the change dialog that follows it within the same trigger.
        OnNextModal<TChangePasswordForm>([](TChangePasswordForm* form) {
            Type(form, "edtPswd", "next-pass");
            Type(form, "edtConfirmPswd", "next-pass");
            Click(form, "btnOK");
        });
        Action(*window, "ChangePasswordAction")->trigger();
        QVERIFY(options->CheckPassword("next-pass"));
        QVERIFY(!options->CheckPassword("qemzik"));
    }

    void terminateClosesWithoutThePasswordEvenWithADialogOpen()
    {
        auto window = MakeWindow();
        QSignalSpy closed(window.get(), &TMainForm::Closed);
        TMainForm* w = window.get();
        // Terminate is called from inside the open prompt. The plain pointer is enough, because
        // the window outlives the trigger.
        OnNextModal<TCheckPasswordForm>([w](TCheckPasswordForm*) { w->Terminate(); });
        Action(*window, "ChangePasswordAction")->trigger();  // the prompt is rejected
        // The window may close only after the trigger has returned, so this check keeps the event
        // loop running until the signal arrives or the time is up.
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(!window->isVisible());
    }

    void memoTellsOfRecordsAndLogEntriesNotWrittenYet()
    {
        const auto logFolder = *dir / "logs";  // missing at first
        // Its folder does not exist yet, so entries cannot be written to the file until the folder
        // is created near the end.
        TLogFile lossyLog(logFolder, *options);
        TDoorlockRecordManager store(lossyLog);
        store.DbFileName = *dir / TDoorlockRecordManager::FileName;  // missing at first
        InterfaceHost storeHost(*options, lossyLog, &store);
        storeHost.Kind = InterfaceKind::Doorlock;
        // Made directly and not by MakeWindow, because it needs the host with the store and the
        // log from above. Being declared last, it is destroyed before them.
        TMainForm window(storeHost, install);
        window.show();
        // The memo's notes come with this timer; 20 ms keeps the waits below short.
        window.findChild<QTimer*>("TraceTimer")->setInterval(20);

        // There is no database file, so the store has to keep this room back, which gives the 1 in
        // the memo's note.
        store.AddRoom("0101", DateTime::FromParts(2024, 5, 1, 10, 0, 0));
        QTRY_VERIFY(Memo(window).contains("有 1 项记录未能写入 Client.db，已暂存，将自动重试"));
        QTRY_VERIFY(Memo(window).contains(QRegularExpression("有 \\d+ 条日志未能写入日志文件")));

        CreateClientDb(store.DbFileName);
        // Writes the kept record as soon as the database exists, without waiting for an automatic
        // retry.
        store.WritePending();
        QTRY_VERIFY(Memo(window).contains("暂存的记录已全部写入 Client.db"));
        std::filesystem::create_directory(logFolder);
        // A new entry lets the log find its folder writable again, which the memo then reports.
        lossyLog.Write("back");
        QTRY_VERIFY(Memo(window).contains("日志文件恢复写入，本次运行共有"));
        // The timer may have fired many times by now, yet the note on the kept record must stand
        // in the memo once and not be repeated on each tick.
        QCOMPARE(Memo(window).count("已暂存"), 1);
        QCOMPARE(RunSql(store.DbFileName, "SELECT RoomNo FROM T_Room"), (std::vector<std::vector<std::string>>{{"0101"}}));
    }
};

QTEST_MAIN(MainFormTest)
#include "MainFormTest.moc"
