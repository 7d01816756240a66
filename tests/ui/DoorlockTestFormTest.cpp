/*
 * Drives the door-lock test dialog through its widgets and checks the calls a recording driver
 * receives, the rows left in the database file and the messages shown. init builds a new host,
 * driver, message log and form for each test. Tests set options and driver results first, then
 * type and click, then compare. The write tests turn on where the begin time comes from: the typed
 * text without the room store, the host's clock in the cases tested with it.
 */
#include "support/DoorlockTestHost.h"
#include "support/RecordingDoorlock.h"
#include "support/UiTestSupport.h"

#include "doorlock/DoorlockTestForm.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

// The host's clock stands at 2024-05-01 10:00:00.
class DoorlockTestFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DoorlockTestHost> host_;
    // Owned here. The host gets the raw pointer, so the driver has to live as long as a form can
    // call it.
    std::unique_ptr<RecordingDoorlock> driver_;
    std::unique_ptr<TDoorlockTestForm> form_;
    std::unique_ptr<MessageLog> messageLog_;

    template <typename T>
    T* Find(const char* name)
    {
        return Control<T>(form_.get(), name);
    }
    void Click(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }
    void Type(const char* name, const QString& text) { Find<QLineEdit>(name)->setText(text); }
    // Reads the database file by its path, so a check sees what was really stored. Each row comes
    // back as a list of column texts.
    std::vector<std::vector<std::string>> Sql(const std::string& sql) { return RunSql(host_->DbFile(), sql); }

private slots:
    void init()
    {
        host_ = std::make_unique<DoorlockTestHost>(DoorlockTestHost::StoreKind::Real);
        driver_ = std::make_unique<RecordingDoorlock>();
        // Turns up again as the CardNo column of the issue record.
        driver_->IssuedCardNo = 31337;
        host_->Host.DoorlockDriver = driver_.get();
        messageLog_ = std::make_unique<MessageLog>();
        form_ = std::make_unique<TDoorlockTestForm>(host_->Host);
    }
    void cleanup()
    {
        // The form goes first, because it works on the host and the driver, which the next init
        // replaces.
        form_.reset();
        messageLog_.reset();
    }

    void initialTexts()
    {
        QCOMPARE(form_->windowTitle(), QStringLiteral("测试"));
        QCOMPARE(Find<QLineEdit>("RoomBuildingCodeTxt")->text(), QStringLiteral("00"));
        QCOMPARE(Find<QLineEdit>("RoomFloorCodeTxt")->text(), QStringLiteral("01"));
        QCOMPARE(Find<QLineEdit>("RoomNoTxt")->text(), QStringLiteral("01"));
        // One hour before the host's clock of 10:00; the check-out on the next line is two days
        // after it.
        QCOMPARE(Find<QLineEdit>("CheckInDateTimeTxt")->text(), QStringLiteral("2024-05-01 09:00:00"));
        QCOMPARE(Find<QLineEdit>("CheckOutDateTimeTxt")->text(), QStringLiteral("2024-05-03 10:00:00"));
        QCOMPARE(Find<QLineEdit>("CardNoTxt")->text(), QString());
        QVERIFY(!Find<QCheckBox>("IsCopyCheckBox")->isChecked());
        QCOMPARE(Find<QCheckBox>("IsCopyCheckBox")->text(), QStringLiteral("复制"));
        QCOMPARE(Find<QPushButton>("WriteCardBtn")->text(), QStringLiteral("写卡"));
        for (const char* label : {"Label1", "Label2", "Label3", "Label4", "Label7", "Label8"})
            QVERIFY(form_->findChild<QWidget*>(label));
    }

    void buttonsCallTheDriver()
    {
        Click("OpenPortBtn");
        Click("beepBtn");
        Click("ClosePortBtn");
        Click("EraseCardBtn");
        QCOMPARE(driver_->Calls, (std::vector<std::string>{"Open", "Beep", "Close", "EraseCard"}));
    }

    // Enter in an edit clicks no button: none of them is a default button.
    void enterInAnEditCallsNothing()
    {
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in an edit
        // would then click one. Both flags therefore have to be off on every button.
        for (QPushButton* button : form_->findChildren<QPushButton*>())
            QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->objectName()));
        for (QLineEdit* edit : form_->findChildren<QLineEdit*>()) {
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_Return);
        }
        QVERIFY(driver_->Calls.empty());
        QVERIFY(form_->isVisible());
    }

    void readShowsTheNumberAndZeroOnFailure()
    {
        driver_->ReadCardNo = -42;
        Click("ReadCardBtn");
        QCOMPARE(Find<QLineEdit>("CardNoTxt")->text(), QStringLiteral("-42"));
        // ReadCardNo is still -42, so the 0 expected next comes from the failed result and not
        // from the number the driver holds.
        driver_->ReadResult = false;
        Click("ReadCardBtn");
        QCOMPARE(Find<QLineEdit>("CardNoTxt")->text(), QStringLiteral("0"));
    }

    void writeWithoutRoomStoreUsesTypedTimes()
    {
        // Both delays are set to show that they play no part here: with 30 minutes taken off, the
        // begin time would be 2024-05-31 23:30 and not 2024-06-01 00:00.
        host_->Options.DelayMinutes = 30;
        host_->Options.DelayMinutes2 = 15;
        host_->Options.SaveDoorlockRecord = true;
        Type("CheckInDateTimeTxt", "2024-06-01");  // a date alone is midnight
        Click("WriteCardBtn");
        QCOMPARE(driver_->Issues.size(), size_t(1));
        const auto& call = driver_->Issues[0];
        QCOMPARE(call.RegisterId, std::string());
        QCOMPARE(call.RoomBuildingCode, std::string("00"));
        QCOMPARE(call.RoomFloorCode, std::string("01"));
        QCOMPARE(call.RoomNo, std::string("01"));
        QCOMPARE(call.GuestName, std::string("Test"));
        QVERIFY(call.BeginTime == DateTime::FromParts(2024, 6, 1));
        QVERIFY(call.BeginTime2 == call.BeginTime);
        QVERIFY(call.EndTime == DateTime::FromParts(2024, 5, 3, 10));
        QVERIFY(call.EndTime2 == call.EndTime);
        // The room number is the building, floor and room codes joined: 00, 01 and 01 give 000101.
        // The begin time sent to the driver is stored as LastCheckInTime.
        QCOMPARE(Sql("select RoomNo, CardNo, LastCheckInTime, CheckOutTime from T_IssueCardRecord"),
                 (std::vector<std::vector<std::string>>{
                     {"000101", "31337", "2024-06-01 00:00:00", "2024-05-03 10:00:00"}}));
        QCOMPARE(Find<QLineEdit>("CardNoTxt")->text(), QString());  // a write shows nothing
        QVERIFY(messageLog_->messages.empty());
    }

    void writeNewCardWithRoomStore()
    {
        host_->Options.UseNativeDoorlockDb = true;
        host_->Options.DelayMinutes = 10;
        driver_->IssueResult = false;
        Click("WriteCardBtn");
        // The clock's time less the delay: 10:00 minus 10 minutes is 09:50. The typed check-in of
        // 09:00 has no part in it.
        QVERIFY(driver_->Issues.back().BeginTime == DateTime::FromParts(2024, 5, 1, 9, 50));
        QVERIFY(Sql("select * from T_Room").empty());  // only a written card stores the time
        driver_->IssueResult = true;
        Click("WriteCardBtn");
        QCOMPARE(Sql("select RoomNo, LastCheckInTime from T_Room"),
                 (std::vector<std::vector<std::string>>{{"000101", "2024-05-01 09:50:00"}}));
    }

    void copyCardForUnknownRoomStoresNowEvenWhenTheWriteFails()
    {
        host_->Options.UseNativeDoorlockDb = true;
        host_->Options.SaveDoorlockRecord = true;
        host_->Options.DelayMinutes = 10;
        driver_->IssueResult = false;
        driver_->IssuedCardNo = 0;
        // Three empty codes join to an empty room number, for which T_Room has no row yet.
        Type("RoomBuildingCodeTxt", "");
        Type("RoomFloorCodeTxt", "");
        Type("RoomNoTxt", "");
        Find<QCheckBox>("IsCopyCheckBox")->setChecked(true);
        Click("WriteCardBtn");
        QVERIFY(driver_->Issues.back().IsCopy);
        // The driver refused the card, yet the room row is there, unlike for the new card in the
        // test before. The time is again 10:00 minus 10 minutes.
        QCOMPARE(Sql("select RoomNo, LastCheckInTime from T_Room"),
                 (std::vector<std::vector<std::string>>{{"", "2024-05-01 09:50:00"}}));
        // The failed write leaves an issue record too, with the driver's card number 0 and the
        // copy flag set.
        QCOMPARE(Sql("select RoomNo, CardNo, IsCopy from T_IssueCardRecord"),
                 (std::vector<std::vector<std::string>>{{"", "0", "1"}}));
    }

    void unparsableDateShowsAnErrorAndRunsNothing()
    {
        host_->Options.UseNativeDoorlockDb = true;
        host_->Options.SaveDoorlockRecord = true;
        // A copy can store a room time even when the driver fails, so with both kinds of storing
        // switched on, the empty tables below show that the dates are parsed before anything is
        // stored.
        Find<QCheckBox>("IsCopyCheckBox")->setChecked(true);
        // February 2024 ends on the 29th, so this text has the right form but names no real day.
        Type("CheckOutDateTimeTxt", "2024-02-30 10:00:00");
        Click("WriteCardBtn");
        QCOMPARE(messageLog_->messages.size(), size_t(1));
        QCOMPARE(messageLog_->messages[0].text,
                 QStringLiteral("结束时间“2024-02-30 10:00:00”不是有效的日期和时间，请按“年-月-日 时:分:秒”输入，"
                                "例如“2026-05-01 14:00:00”。"));
        QCOMPARE(messageLog_->messages[0].icon, MessageIcon::Error);
        QVERIFY(driver_->Calls.empty());
        QVERIFY(Sql("select * from T_Room").empty());
        QVERIFY(Sql("select * from T_IssueCardRecord").empty());
    }

    void unreadableCheckInIsNamedInChinese()
    {
        Type("CheckInDateTimeTxt", "abc");
        // Both edits are wrong, but one message is expected: the begin time is checked first and
        // its error ends the write.
        Type("CheckOutDateTimeTxt", "abc");
        Click("WriteCardBtn");
        QCOMPARE(messageLog_->messages.size(), size_t(1));
        QCOMPARE(messageLog_->messages[0].text,
                 QStringLiteral("起始时间“abc”不是有效的日期和时间，请按“年-月-日 时:分:秒”输入，"
                                "例如“2026-05-01 14:00:00”。"));
        QCOMPARE(Find<QLineEdit>("CheckInDateTimeTxt")->selectedText(), QStringLiteral("abc"));  // ready to retype
        QVERIFY(driver_->Calls.empty());
    }

    void showDialogIsModalAndNeedsADriver()
    {
        // With the fixture's own form gone, the modal widget found below is the dialog that the
        // function opens.
        form_.reset();
        bool shown = false;
        // ShowDoorlockTestDialog does not return while its dialog is open, so this check is queued
        // beforehand and runs inside the dialog's event loop. Closing the dialog from here is what
        // lets the call return.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            shown = modal && modal->findChild<QPushButton*>("WriteCardBtn");
            if (modal)
                modal->close();
        });
        ShowDoorlockTestDialog(host_->Host);
        QVERIFY(shown);

        host_->Host.DoorlockDriver = nullptr;
        ShowDoorlockTestDialog(host_->Host);  // returns at once
    }
};

// The class is declared in a source file and uses Q_OBJECT, so its moc output has to be included
// after it.
QTEST_MAIN(DoorlockTestFormTest)
#include "DoorlockTestFormTest.moc"
