// Window captions as an X server shows them (_NET_WM_NAME), for both
// programs: exactly the designed captions, with nothing of the application
// title appended, and Qt's standard buttons in Chinese.
#include "FakeRvk7400.h"
#include "config/InstallSettings.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "encoder/Option.h"
#include "encoder/OptionForm.h"
#include "window/CheckPasswordForm.h"
#include "window/MainForm.h"
#include "probe/IfprobeForm.h"
#include "support/TempDir.h"
#include "support/UiTestSupport.h"
#include "ui/GuardedApplication.h"

#include <QMessageBox>
#include <QProcess>
#include <QtTest>

namespace {

// A loaded machine (CI runs builds beside the tests) maps windows slowly.
constexpr int ExposeTimeoutMs = 30000;

// The window's caption as the X server holds it for the window manager.
QString NetWmName(const QWidget* window)
{
    QProcess xprop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides the other locale variables. Without a UTF-8 locale xprop may print the
    // Chinese captions as escapes, and the comparisons would fail.
    env.insert("LC_ALL", "C.UTF-8");
    xprop.setProcessEnvironment(env);
    // xprop is an X client of its own, so it sees only what has reached the server, not the title
    // Qt holds in memory.
    xprop.start("xprop", {"-id", QString::number(window->window()->winId()), "_NET_WM_NAME"});
    // Also false when xprop cannot be started; the marker then appears in the failed comparison as
    // the actual value.
    if (!xprop.waitForFinished(10000))
        return "<xprop did not answer>";
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    // The answer has the form _NET_WM_NAME(UTF8_STRING) = "caption". Cutting from the first quote
    // to the last keeps quotes inside the caption. An answer without a quoted part is returned
    // whole, so that a failure shows what xprop said.
    const qsizetype first = out.indexOf('"'), last = out.lastIndexOf('"');
    return first >= 0 && last > first ? out.mid(first + 1, last - first - 1) : out;
}

} // namespace

// Each private slot other than initTestCase is one test, and the temporary folder is shared by the
// whole run.
class WindowTitlesTest : public QObject {
    Q_OBJECT

    TempDir dir;

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QString("xcb")); }

    void lockgateWindowDialogAndMessageBox()
    {
        TSysOption options(dir / "Option.ini", "qemzik");
        options.DoorlockPortNo = 0;  // any free port
        TLogFile log(dir.Path(), options);
        InterfaceHost host(options, log, nullptr);
        host.Kind = InterfaceKind::Doorlock;
        InstallSettings install;
        TMainForm window(host, install);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, ExposeTimeoutMs));
        // Asked repeatedly, since the caption may reach the X server a little after the window is
        // exposed.
        QTRY_COMPARE_WITH_TIMEOUT(NetWmName(&window), QString("TarvoQuilo门锁接口"), ExposeTimeoutMs);

        // Filled by the handlers and compared only after the boxes have closed. QCOMPARE returns
        // from the function it stands in, so a mismatch inside a handler would skip the accept()
        // that closes the box.
        QString dialogCaption, boxCaption, boxButton;
        OnNextModal<TCheckPasswordForm>([&](TCheckPasswordForm* form) {
            QVERIFY(QTest::qWaitForWindowExposed(form, ExposeTimeoutMs));
            dialogCaption = NetWmName(form);
            // Set up inside the outer handler and before the click on btnOK, because that click
            // opens the message box and waits for it.
            OnNextModal<QMessageBox>([&](QMessageBox* box) {
                QVERIFY(QTest::qWaitForWindowExposed(box, ExposeTimeoutMs));
                boxCaption = NetWmName(box);
                boxButton = box->button(QMessageBox::Ok)->text();
                box->accept();
            });
            Type(form, "edtPswd", "wrong");
            Click(form, "btnOK");  // "密码错误 ！" in a real message box
            // A wrong password leaves the dialog open, so it has to be cancelled, and
            // CheckAdminPassword then returns false.
            Click(form, "btnCancel");
        });
        QVERIFY(!CheckAdminPassword(&window, options));
        QCOMPARE(dialogCaption, QString("请输入管理员密码"));
        QCOMPARE(boxCaption, QString("提示"));
        QCOMPARE(boxButton, QString("确定"));

        // The encoder's options are built on the same Option.ini path as the interface's options
        // above.
        TOption doorlockOptions(dir / "Option.ini", "");
        TOptionForm optionForm(doorlockOptions);
        optionForm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&optionForm, ExposeTimeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(NetWmName(&optionForm), QString("KV门锁接口配置"), ExposeTimeoutMs);
    }

    void ifprobeWindowAndMessageBox()
    {
        TIfprobeForm form(LinkedEncoderLibrary::Instance());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, ExposeTimeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(NetWmName(&form), QString("智能门锁接口测试"), ExposeTimeoutMs);
        QString boxCaption;
        // Has to be in place before the click below, which returns only after the version box has
        // been closed; boxCaption is filled by then.
        OnNextModal<QMessageBox>([&](QMessageBox* box) {
            QVERIFY(QTest::qWaitForWindowExposed(box, ExposeTimeoutMs));
            boxCaption = NetWmName(box);
            box->accept();
        });
        Click(&form, "btnDllVersion");
        QCOMPARE(boxCaption, QString("DLL版本"));
    }
};

int main(int argc, char* argv[])
{
    GuardedApplication app(argc, argv);
    WindowTitlesTest test;
    // Qt Test reads its own options from the same arguments, and its result becomes the exit code.
    return QTest::qExec(&test, argc, argv);
}
#include "WindowTitlesTest.moc"
