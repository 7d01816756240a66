// ifprobe's window against the scripted fake of the encoder library: which
// library calls each button makes, with which arguments, and what the
// window shows of the answers.
#include "FakeRvk7400.h"
#include "common/Gbk.h"
#include "hostwire/rvk7400.h"
#include "probe/IfprobeForm.h"
#include "support/UiTestSupport.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QTimeEdit>
#include <QtTest>

using Calls = std::vector<std::string>;

// Each test works the window through its object names, then compares the calls the fake recorded,
// the text in the fields and the messages in the log. The form and the log are new for every test,
// while the fake is shared and has to be reset.
class IfprobeFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TIfprobeForm> form;
    // The messages raised since the log was created or last cleared, each with its text, caption
    // and icon.
    std::unique_ptr<MessageLog> log;

    // A wrong name or type ends the whole run through qFatal, so callers use the result without a
    // null check. The type defaults to QLineEdit and must be given for other controls.
    template <class T = QLineEdit>
    T* Find(const char* name)
    {
        auto* widget = form->findChild<T*>(name);
        if (!widget)
            qFatal("no control %s", name);
        return widget;
    }

    QString Text(const char* edit) { return Find(edit)->text(); }

    // The status fields and the read fields, in one line for comparisons.
    QStringList Shown()
    {
        QStringList shown;
        for (const char* name : {"returnValue", "returnStr", "txtRoomNameRead", "txtCardSNr", "txtCheckInDatetime",
                                 "txtCheckOutDatetime"})
            shown << Text(name);
        return shown;
    }

    // The seconds, 59 and 1, are there to be lost: the library is expected to get 09:05 and 23:00,
    // neither rounded up nor with seconds.
    void SetStay()
    {
        Find<QDateEdit>("dateCheckin")->setDate(QDate(2026, 12, 16));
        Find<QTimeEdit>("timeCheckin")->setTime(QTime(9, 5, 59));
        Find<QDateEdit>("dateCheckout")->setDate(QDate(2027, 1, 2));
        Find<QTimeEdit>("timeCheckout")->setTime(QTime(23, 0, 1));
    }

    // Connects with the user name the window opens with, then drops the recorded calls and the
    // success message, so a test sees only what its own clicks cause. Tests set the fake's answers
    // after this call, since it resets the fake.
    void Connected()
    {
        Click(form.get(), "btnConnect");
        ResetFake();
        log->messages.clear();
    }

    // Expects exactly one message since the log was last cleared. The size is compared first
    // because a failing QCOMPARE returns, which keeps messages[0] from being read on an empty log.
    // It returns from this helper only; the calling test goes on, though it is marked as failed.
    void ExpectMessage(const QString& text, const QString& caption)
    {
        QCOMPARE(log->messages.size(), 1u);
        QCOMPARE(log->messages[0].text, text);
        QCOMPARE(log->messages[0].caption, caption);
        QCOMPARE(log->messages[0].icon, MessageIcon::None);
    }

private slots:
    // Qt Test calls this before every test function and every data row. The reset keeps answers
    // set by one test, such as a failing connect, from reaching the next.
    void init()
    {
        ResetFake();
        log = std::make_unique<MessageLog>();
        form = std::make_unique<TIfprobeForm>(LinkedEncoderLibrary::Instance());
    }

    // Runs after a failed test too. The form goes before the log, the reverse of their creation.
    void cleanup()
    {
        form.reset();
        log.reset();
    }

    void opensWithTheOperationsDisabled()
    {
        QCOMPARE(form->windowTitle(), QString("智能门锁接口测试"));
        QCOMPARE(form->objectName(), QString("IfprobeForm"));
        QVERIFY(Find<QGroupBox>("GroupBox1")->isEnabled());
        QVERIFY(!Find<QGroupBox>("EncodeGroupBox")->isEnabled());
        QVERIFY(!Find<QGroupBox>("RetGroupBox")->isEnabled());
        QVERIFY(!Find<QGroupBox>("ReadCardGroupBox")->isEnabled());
        QCOMPARE(Text("txtUserName"), QString("6"));
        QVERIFY(Text("txtServerName").isEmpty());
        Type(form.get(), "txtPassword", "pw1");
        // One asterisk stands for each of the three typed characters.
        QCOMPARE(Find("txtPassword")->displayText(), QString("***"));
        QVERIFY(!Find<QCheckBox>("cbMandatoryCancel")->isChecked());
        QCOMPARE(Find<QPushButton>("btnCheckInNew")->toolTip(),
                 QString("仅对客房数据库作挂失操作,后续所制卡挂失之前已发卡"));
        QCOMPARE(Find<QPushButton>("btnCancelCard")->toolTip(),
                 QString("注销已发房卡且记录到数据库,若MandatoryCancel为True则强行注销卡"));
        // A new stay defaults to now until the same time tomorrow.
        const QDate checkin = Find<QDateEdit>("dateCheckin")->date();
        // Both defaults are compared with the check-in fields instead of the clock, so the result
        // doesn't depend on when the test runs.
        QCOMPARE(Find<QDateEdit>("dateCheckout")->date(), checkin.addDays(1));
        QCOMPARE(Find<QTimeEdit>("timeCheckout")->time(), Find<QTimeEdit>("timeCheckin")->time());
        QVERIFY(Fake().Calls().empty());
    }

    // Qt Test runs the function of the same name without "_data" once for each row added here.
    void connectWithoutAUserNameCallsNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("local") << "btnConnect";
        QTest::newRow("network") << "Button1";
    }
    void connectWithoutAUserNameCallsNothing()
    {
        QFETCH(QString, button);
        Type(form.get(), "txtUserName", "");
        Click(form.get(), button.toLatin1().constData());
        ExpectMessage("请输入门锁管理系统用户名", "错误");
        QVERIFY(Fake().Calls().empty());
        QVERIFY(!Find<QGroupBox>("EncodeGroupBox")->isEnabled());
    }

    // The server name is typed in both rows, but the local one expects an empty first argument.
    // The blanks around the user name are expected to reach the library untrimmed.
    void connectPassesTheKindAndOnlyTheNetworkPassesTheServer_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<Calls>("calls");
        QTest::newRow("local") << "btnConnect"
                               << Calls{"ConnectionType(0)", "SetConfiguration(| 张三 |pass word)"};
        QTest::newRow("network") << "Button1"
                                 << Calls{"ConnectionType(1)", "SetConfiguration(lockdb.local| 张三 |pass word)"};
    }
    void connectPassesTheKindAndOnlyTheNetworkPassesTheServer()
    {
        QFETCH(QString, button);
        QFETCH(Calls, calls);
        Type(form.get(), "txtServerName", "lockdb.local");
        Type(form.get(), "txtUserName", " 张三 ");
        Type(form.get(), "txtPassword", "pass word");
        Click(form.get(), button.toLatin1().constData());
        for (std::string& call : calls)
            call = Utf8ToGbk(call);  // the library receives GBK
        QCOMPARE(Fake().Calls(), calls);
        ExpectMessage("数据库连接成功", "提示");
        QVERIFY(Find<QGroupBox>("EncodeGroupBox")->isEnabled());
        QVERIFY(Find<QGroupBox>("RetGroupBox")->isEnabled());
        QVERIFY(Find<QGroupBox>("ReadCardGroupBox")->isEnabled());
        // No override cursor may be left once the click returns, or the application would keep
        // showing it.
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void aFailedConnectEnablesNothingAndDisablesNothing()
    {
        Fake().SetConfigurationResult = false;
        Click(form.get(), "Button1");
        ExpectMessage("连接数据库失败", "错误");
        QVERIFY(!Find<QGroupBox>("EncodeGroupBox")->isEnabled());

        // A successful connect followed by a failed one: the groups enabled by the first must stay
        // enabled.
        Fake().SetConfigurationResult = true;
        Click(form.get(), "btnConnect");
        Fake().SetConfigurationResult = false;
        Click(form.get(), "btnConnect");
        // The log now holds three messages (failure, success, failure), so the last is read
        // directly; ExpectMessage would reject the count.
        QCOMPARE(log->messages.back().text, QString("连接数据库失败"));
        QVERIFY(Find<QGroupBox>("EncodeGroupBox")->isEnabled());
        QVERIFY(Find<QGroupBox>("ReadCardGroupBox")->isEnabled());
    }

    // The renewal gets the room without its blanks while the card gets it exactly as typed: "
    // \t0101  " renews 0101 but is encoded with the tab and spaces.
    void newStayRenewsTheTrimmedRoomAndEncodesItAsTyped_data()
    {
        QTest::addColumn<QString>("room");
        QTest::addColumn<Calls>("calls");
        const std::string stay = "|2026-12-16 09:05|2027-01-02 23:00||)";
        QTest::newRow("plain") << "0101" << Calls{"RenewGuestInfo(0101)", "EncodeCard(0101" + stay, "GetErrorStatus"};
        QTest::newRow("blanks around") << " \t0101  "
                                       << Calls{"RenewGuestInfo(0101)", "EncodeCard( \t0101  " + stay,
                                                "GetErrorStatus"};
        // Blanks alone count as an entered room: the renewal is called with an empty text instead
        // of the click being refused.
        QTest::newRow("blanks only") << "   "
                                     << Calls{"RenewGuestInfo()", "EncodeCard(   " + stay, "GetErrorStatus"};
    }
    void newStayRenewsTheTrimmedRoomAndEncodesItAsTyped()
    {
        QFETCH(QString, room);
        QFETCH(Calls, calls);
        Connected();
        SetStay();
        Type(form.get(), "txtRoomToBeEncoded", room);
        Click(form.get(), "btnCheckInNew");
        QCOMPARE(Fake().Calls(), calls);
        QCOMPARE(Text("returnValue"), QString("0"));
        QCOMPARE(Text("returnStr"), QString("操作成功"));
    }

    // No EncodeCard may follow a refused renewal, but the error status is still fetched, and its
    // code and GBK message end up in the status fields.
    void aFailedRenewSkipsTheCardAndShowsItsError()
    {
        Connected();
        Fake().RenewGuestInfoResult = false;
        Fake().ErrorCode = 17;
        Fake().ErrorMessage = Utf8ToGbk("房号不存在");
        Type(form.get(), "txtRoomToBeEncoded", "9999");
        Click(form.get(), "btnCheckInNew");
        // The parentheses around the list keep its commas from splitting the macro's arguments.
        QCOMPARE(Fake().Calls(), (Calls{"RenewGuestInfo(9999)", "GetErrorStatus"}));
        QCOMPARE(Text("returnValue"), QString("17"));
        QCOMPARE(Text("returnStr"), QString("房号不存在"));
    }

    void aLongErrorShowsItsBeginningAndAllOfItAsTooltip()
    {
        const QString text = "未能写卡：房间 0101 在锁管系统中没有登记，请先在锁管系统中登记该房间";
        Connected();
        Fake().RenewGuestInfoResult = false;
        Fake().ErrorCode = 21;
        Fake().ErrorMessage = Utf8ToGbk(text.toStdString());
        Type(form.get(), "txtRoomToBeEncoded", "0101");
        Click(form.get(), "btnCheckInNew");
        auto* status = Find("returnStr");
        QCOMPARE(status->text(), text);
        // Setting a line edit's text puts the cursor at the end, which scrolls a long text to its
        // tail. Position 0 brings the beginning into view.
        QCOMPARE(status->cursorPosition(), 0);
        QCOMPARE(status->toolTip(), text);
    }

    // Unlike a new stay, this makes no RenewGuestInfo call. The leading blank again reaches the
    // card as typed.
    void furtherCardEncodesWithoutRenewing()
    {
        Connected();
        SetStay();
        Type(form.get(), "txtRoomToBeEncoded", " 0101");
        Click(form.get(), "btnCopyCard");
        QCOMPARE(Fake().Calls(),
                 (Calls{"EncodeCard( 0101|2026-12-16 09:05|2027-01-02 23:00||)", "GetErrorStatus"}));
    }

    void cardButtonsWithoutARoomCallNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("new stay") << "btnCheckInNew";
        QTest::newRow("further card") << "btnCopyCard";
    }
    void cardButtonsWithoutARoomCallNothing()
    {
        QFETCH(QString, button);
        // The card buttons sit in a group that is disabled until a connect succeeds, so without
        // this the click would test nothing.
        Connected();
        // A marker value: if it is still 5 afterwards, the refused click left the status fields
        // alone.
        Find("returnValue")->setText("5");
        Click(form.get(), button.toLatin1().constData());
        ExpectMessage("未输入房号", "提示");
        QVERIFY(Fake().Calls().empty());
        QCOMPARE(Text("returnValue"), QString("5"));
    }

    // The calls of both clicks add up in one list: 0 with the box unchecked as it opens, then 1
    // once it is checked, each followed by its own status query.
    void cancelPassesTheMandatoryFlag()
    {
        Connected();
        Click(form.get(), "btnCancelCard");
        Find<QCheckBox>("cbMandatoryCancel")->setChecked(true);
        Click(form.get(), "btnCancelCard");
        QCOMPARE(Fake().Calls(), (Calls{"CancelCard(0)", "GetErrorStatus", "CancelCard(1)", "GetErrorStatus"}));
    }

    void aReadShowsTheCardUpToEachBuffersEnd()
    {
        Connected();
        // With no ending zero, only the buffer size can stop the form from reading on; the 128
        // sevens expected below are that whole size.
        Fake().Serial = std::string(RvkSerialSize, '7');  // the whole buffer, no zero
        Click(form.get(), "btnReadCard");
        QCOMPARE(Fake().Calls(), (Calls{"ReadCard", "GetCardSnrAfterEncode", "GetErrorStatus"}));
        // The fake fills the room and time buffers to one byte before their end.
        QCOMPARE(Shown(), (QStringList{"0", "操作成功", QString(127, 'R'), QString(128, '7'), QString(255, 'I'),
                                       QString(255, 'O')}));
    }

    // The serial is asked for only after a successful read, while the error status is fetched last
    // in both cases.
    void aReadWithoutACardOrSerialLeavesTheFieldsEmpty_data()
    {
        QTest::addColumn<bool>("readSucceeds");
        QTest::addColumn<Calls>("calls");
        QTest::newRow("read fails") << false << Calls{"ReadCard", "GetErrorStatus"};
        QTest::newRow("serial fails") << true << Calls{"ReadCard", "GetCardSnrAfterEncode", "GetErrorStatus"};
    }
    void aReadWithoutACardOrSerialLeavesTheFieldsEmpty()
    {
        QFETCH(bool, readSucceeds);
        QFETCH(Calls, calls);
        Connected();
        // Without this first successful read the fields would be empty anyway, and the test could
        // not tell that the second read clears them.
        Click(form.get(), "btnReadCard");  // fills the fields
        ResetFake();
        // In the row where the read succeeds and only the serial fails, the room and times must
        // stay empty as well.
        Fake().ReadCardResult = readSucceeds;
        Fake().Serial.clear();  // the fake's serial call then fails
        Fake().ErrorCode = -3;
        Fake().ErrorMessage = Utf8ToGbk("无卡");
        Click(form.get(), "btnReadCard");
        QCOMPARE(Fake().Calls(), calls);
        QCOMPARE(Shown(), (QStringList{"-3", "无卡", "", "", "", ""}));
    }

    // Code 0 decides the text: the message "left over" is ignored in favour of the fixed success
    // text. With code 4 the library's own message is shown, cut at the 128 bytes of its buffer.
    void codeZeroAlwaysShowsSuccess()
    {
        Connected();
        Fake().ErrorMessage = "left over";
        Click(form.get(), "btnCancelCard");
        QCOMPARE(Text("returnValue"), QString("0"));
        QCOMPARE(Text("returnStr"), QString("操作成功"));

        Fake().ErrorCode = 4;
        Fake().ErrorMessage = std::string(RvkMessageSize, 'm');  // the whole buffer, no zero
        Click(form.get(), "btnCancelCard");
        QCOMPARE(Text("returnValue"), QString("4"));
        QCOMPARE(Text("returnStr"), QString(128, 'm'));
    }

    // Connected() is left out on purpose, as the version button has to work in a window that was
    // just opened. The result field stays empty because no error status is fetched.
    void versionWorksBeforeAnyConnection()
    {
        Fake().Version = Utf8ToGbk("模拟 7.4");
        Click(form.get(), "btnDllVersion");
        QCOMPARE(Fake().Calls(), Calls{"GetDllVersion"});
        ExpectMessage("模拟 7.4", "DLL版本");
        QVERIFY(Text("returnValue").isEmpty());
    }

    void closeButtonClosesTheWindow()
    {
        form->show();
        // The window has to be really on screen first; one that was never shown is not visible
        // either, and the check after the click would prove nothing.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        Click(form.get(), "BitBtn1");
        QVERIFY(!form->isVisible());
    }
};

// Provides main with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(IfprobeFormTest)
#include "IfprobeFormTest.moc"
