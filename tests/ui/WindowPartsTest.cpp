// The window parts both programs share, under the application object both
// programs run: Qt's texts in Chinese, '*' masking, and the last resort for
// an error that escapes an event handler.
#include "support/UiTestSupport.h"
#include "ui/DialogParts.h"
#include "ui/GuardedApplication.h"

#include <QDialog>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QtTest>

#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Qt's own code is built without exception cleanups: what its frames held
// while an error passed through them (the event's copy, a weak reference,
// a few hundred bytes) is never freed. The price of going on, not a fault
// of ours.
struct SkippedFramesMayLeak {
    SkippedFramesMayLeak() { __lsan_disable(); }
    ~SkippedFramesMayLeak() { __lsan_enable(); }
};
#else
struct SkippedFramesMayLeak {};
#endif

class WindowPartsTest : public QObject {
    Q_OBJECT

private slots:
    void standardButtonsAreChinese()
    {
        QMessageBox box(QMessageBox::NoIcon, "提示", "text", QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QString("确定"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString("取消"));
    }

    void passwordEditsMaskWithAsterisks()
    {
        QWidget parent;
        QLineEdit* edit = MakePasswordEdit(&parent, "edtPswd");
        QTest::keyClicks(edit, "ab c");
        QCOMPARE(edit->text(), QString("ab c"));
        QCOMPARE(edit->displayText(), QString("****"));
    }

    void plainButtonsAreNeverClickedByEnterInAnEdit()
    {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        QPushButton* button = MakePlainButton("打开串口");
        auto* edit = new QLineEdit;
        layout->addWidget(button);
        layout->addWidget(edit);
        QSignalSpy clicks(button, &QPushButton::clicked);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(clicks.count(), 0);
        QVERIFY(!button->isDefault());
        QVERIFY(dialog.isVisible());
    }

    // A handler's error reaches the operator with the application title as
    // caption, and the window and the program go on.
    void anErrorEscapingAHandlerIsShownAndTheProgramGoesOn_data()
    {
        QTest::addColumn<bool>("standardError");
        QTest::addColumn<QString>("text");
        QTest::newRow("std::exception") << true << "Unable to write to /x/Option.ini";
        QTest::newRow("anything else") << false << "未知错误";
    }
    void anErrorEscapingAHandlerIsShownAndTheProgramGoesOn()
    {
        QFETCH(bool, standardError);
        QFETCH(QString, text);
        QCoreApplication::setApplicationName("TarvoQuilo门锁接口");
        [[maybe_unused]] SkippedFramesMayLeak skipped;  // from before the window: its weak reference count is among them
        MessageLog log;
        QWidget window;
        auto* button = new QPushButton("go", &window);
        int clicks = 0;
        connect(button, &QPushButton::clicked, [&] {
            if (++clicks > 1)
                return;
            if (standardError)
                throw std::runtime_error("Unable to write to /x/Option.ini");
            throw 42;
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(log.messages.size(), 1u);
        QCOMPARE(log.messages[0].caption, QString("TarvoQuilo门锁接口"));
        QCOMPARE(log.messages[0].text, text);
        QCOMPARE(log.messages[0].icon, MessageIcon::Error);
        QVERIFY(window.isVisible());
        QTest::mouseClick(button, Qt::LeftButton);  // events still flow
        QCOMPARE(clicks, 2);
        QCOMPARE(log.messages.size(), 1u);
    }
};

int main(int argc, char* argv[])
{
    GuardedApplication app(argc, argv);
    WindowPartsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "WindowPartsTest.moc"
