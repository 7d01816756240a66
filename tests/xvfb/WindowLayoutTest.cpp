// Layouts as an X server draws them with the desktop's real fonts: no
// control covers another and no text is cut. With LOCKGATE_SCREENSHOTS set
// to a folder, each window is also saved there as a PNG to look at.
#include "FakeRvk7400.h"
#include "common/Gbk.h"
#include "config/InstallSettings.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "doorlock/DoorlockTestForm.h"
#include "window/AboutForm.h"
#include "window/MainForm.h"
#include "server/RequestListener.h"
#include "support/RecordingDoorlock.h"
#include "support/TempDir.h"
#include "probe/IfprobeForm.h"
#include "support/UiTestSupport.h"
#include "ui/GuardedApplication.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QtTest>

namespace {

// An upper limit only: the wait ends as soon as the window is exposed.
constexpr int ExposeTimeoutMs = 30000;

// The widget's place in its window.
QRect InWindow(const QWidget* widget)
{
    // A widget's own geometry is relative to its parent. Mapping to the window puts widgets with
    // different parents into one coordinate system, so that their rectangles can be compared.
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// Saves the window as the X server shows it, when screenshots are asked for.
void SaveScreenshot(QWidget* window, const QString& name)
{
    const QString folder = qEnvironmentVariable("LOCKGATE_SCREENSHOTS");
    // A variable that is unset and one that is empty both read as an empty string, and neither
    // saves anything.
    if (folder.isEmpty())
        return;
    QTest::qWait(200);  // let the X server repaint what a closed box covered
    // Taken from the screen by the native window number, so the picture holds what the X server
    // shows and not a fresh rendering by Qt.
    const QPixmap shot = window->screen()->grabWindow(window->winId());
    // On failure QVERIFY marks the running test as failed but returns from this function only, so
    // the caller carries on.
    QVERIFY(shot.save(folder + "/" + name + ".png"));
}

} // namespace

class WindowLayoutTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot first and skips the others if it fails. Under another platform
    // plugin, such as offscreen, the windows would not be drawn by an X server.
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QString("xcb")); }

    void aboutBoxShowsEveryPartWhole()
    {
        InstallSettings install;
        // A long text in two scripts, so that a label too narrow or too low for it shows up in the
        // checks below.
        install.Copyright = "Copyright (C) 2006-2026 Tarvo Quilo Intelligent Lock Technology Co., Ltd. 版权所有";
        install.Company = "塔沃奎洛智能门锁科技有限公司";
        TAboutForm form(InterfaceKind::Doorlock, install);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, ExposeTimeoutMs));
        SaveScreenshot(&form, "AboutForm");

        auto* memo = form.findChild<QPlainTextEdit*>("mmo");
        const QRect memoRect = InWindow(memo);
        const QRect button = InWindow(form.findChild<QPushButton*>("btnOK"));
        QVERIFY2(!button.intersects(memoRect), "the OK button covers the text box");
        QVERIFY(form.rect().contains(button));
        QVERIFY(form.rect().contains(memoRect));

        auto* copyright = form.findChild<QLabel*>("lblCopyright");
        const QRect copyrightRect = InWindow(copyright);
        QVERIFY(form.rect().contains(copyrightRect));
        // A label can cut its text in two ways: too low for the lines needed at its present width,
        // or, without word wrap, too narrow for its single line. The next check therefore looks at
        // the width only when wrapping is off.
        QVERIFY2(copyright->height() >= copyright->heightForWidth(copyright->width()), "the copyright line is cut");
        QVERIFY2(copyright->wordWrap() || copyright->width() >= copyright->sizeHint().width(),
                 "the copyright line is cut");
        QVERIFY(!copyrightRect.intersects(InWindow(form.findChild<QLabel*>("lblCompany"))));
    }

    // The message boxes as the operator sees them, in Chinese.
    void lockgateWithItsPortTakenAndAnUnreadableTestTime()
    {
        TempDir dir;
        RequestListener occupant([] { return nullptr; }, [] { return false; });
        // Port 0 lets the system pick a free port. The occupant holds it until the end of the
        // test, so the main window, given the same number, cannot listen on it.
        occupant.Start(0);
        TSysOption options(dir / "Option.ini", "qemzik");
        options.DoorlockPortNo = occupant.Port();
        TLogFile log(dir.Path(), options);
        InterfaceHost host(options, log, nullptr);
        host.Kind = InterfaceKind::Doorlock;
        RecordingDoorlock driver;
        host.DoorlockDriver = &driver;
        InstallSettings install;

        QString portBox, dateBox;
        // Set up before the window is made, because a modal box runs its own event loop and the
        // code that opened it waits until it is closed. The text is copied out for checking once
        // the box is gone.
        OnNextModal<QMessageBox>([&](QMessageBox* box) {
            QVERIFY(QTest::qWaitForWindowExposed(box, ExposeTimeoutMs));
            SaveScreenshot(box, "PortTakenMessage");
            portBox = box->text();
            box->accept();
        });
        TMainForm window(host, install);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, ExposeTimeoutMs));
        SaveScreenshot(&window, "MainFormPortTaken");
        QCOMPARE(portBox, "端口 " + QString::number(occupant.Port()) + " 已被其他程序占用，接口监听服务器没有启动。");

        TDoorlockTestForm test(host, &window);
        test.show();
        QVERIFY(QTest::qWaitForWindowExposed(&test, ExposeTimeoutMs));
        Type(&test, "CheckInDateTimeTxt", "abc");
        OnNextModal<QMessageBox>([&](QMessageBox* box) {
            QVERIFY(QTest::qWaitForWindowExposed(box, ExposeTimeoutMs));
            SaveScreenshot(box, "UnreadableTimeMessage");
            dateBox = box->text();
            box->accept();
        });
        // The text "abc" cannot be read as a time, so this click opens the message box. The
        // handler closes it before the click returns, which is why dateBox is filled and the
        // screenshot shows the form uncovered.
        Click(&test, "WriteCardBtn");
        SaveScreenshot(&test, "DoorlockTestForm");
        QVERIFY(dateBox.startsWith("起始时间“abc”"));
    }

    void ifprobeShowsTheBeginningOfALongError()
    {
        // The fake encoder library's state is shared by the process, so settings from earlier use
        // are cleared first.
        ResetFake();
        MessageLog messages;
        TIfprobeForm form(LinkedEncoderLibrary::Instance());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, ExposeTimeoutMs));
        Type(&form, "txtUserName", "6");
        Click(&form, "btnConnect");
        // The failure is set only after connecting, so that it meets the check-in and not the
        // connection. The message is handed over in GBK, and the form has to convert it for
        // display.
        Fake().RenewGuestInfoResult = false;
        Fake().ErrorCode = 21;
        Fake().ErrorMessage = Utf8ToGbk("未能写卡：房间 0101 在锁管系统中没有登记，请先在锁管系统中登记该房间");
        Type(&form, "txtRoomToBeEncoded", "0101");
        Click(&form, "btnCheckInNew");
        SaveScreenshot(&form, "IfprobeForm");
        auto* status = form.findChild<QLineEdit*>("returnStr");
        // A line edit scrolls to keep its cursor in view, and setting a text leaves the cursor at
        // the end. Only with the cursor at 0 does a text longer than the field show its beginning.
        QCOMPARE(status->cursorPosition(), 0);
    }
};

int main(int argc, char* argv[])
{
    // The application object has to exist before the first widget is created. The value returned
    // by qExec becomes the exit code and is not 0 when a test fails.
    GuardedApplication app(argc, argv);
    WindowLayoutTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "WindowLayoutTest.moc"
