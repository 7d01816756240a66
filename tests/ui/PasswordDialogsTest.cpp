/*
 * Runs the two administrator password dialogs through the functions that open them, and checks
 * both the answer and what is left in the options and in Option.ini. These functions block while
 * their dialog is open, so each test first hands its steps to OnNextModal and then makes the call.
 * Each test begins with a temporary directory without Option.ini, where the password is the one
 * given to TSysOption. A MessageLog made before the dialog opens collects the message boxes.
 */
#include "config/IniFile.h"
#include "config/PasswordHash.h"
#include "config/SysOption.h"
#include "window/ChangePasswordForm.h"
#include "window/CheckPasswordForm.h"
#include "support/TempDir.h"
#include "support/UiTestSupport.h"

#include <QtTest>

class PasswordDialogsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> dir;
    std::unique_ptr<TSysOption> options;

private slots:
    void init()
    {
        dir = std::make_unique<TempDir>();
        // With no file to load, the second argument is the password in force, and the tests use it
        // as the right entry or as proof that nothing changed.
        options = std::make_unique<TSysOption>(*dir / "Option.ini", "qemzik");
        options->Load();
    }

    void promptAcceptsThePasswordWithBlanksAround()
    {
        MessageLog log;
        OnNextModal<TCheckPasswordForm>([](TCheckPasswordForm* form) {
            QCOMPARE(form->windowTitle(), QString("请输入管理员密码"));
            QCOMPARE(form->focusWidget(), form->findChild<QLineEdit*>("edtPswd"));
            QCOMPARE(form->findChild<QLineEdit*>("edtPswd")->echoMode(), QLineEdit::Password);
            // Two blanks, six letters, a tab and a blank make ten characters, hence the ten stars
            // below. The edit keeps them all; the blanks are dropped when the entry is checked.
            Type(form, "edtPswd", "  qemzik\t ");
            QCOMPARE(form->findChild<QLineEdit*>("edtPswd")->displayText(), QString(10, '*'));
            Click(form, "btnOK");
        });
        QVERIFY(CheckAdminPassword(nullptr, *options));
        QVERIFY(log.messages.empty());
    }

    void promptStaysAfterAWrongPasswordUntilTheRightOne()
    {
        MessageLog log;
        OnNextModal<TCheckPasswordForm>([&log](TCheckPasswordForm* form) {
            // Differs from the right password in case alone, so this also shows that case counts.
            Type(form, "edtPswd", "QEMZIK");
            Click(form, "btnOK");
            // The wrong entry neither closes the dialog nor clears the edit, so the second attempt
            // goes into the same dialog and the single blocking call below still returns true.
            QVERIFY(form->isVisible());
            QCOMPARE(form->findChild<QLineEdit*>("edtPswd")->text(), QString("QEMZIK"));
            QCOMPARE(log.messages.size(), 1u);
            QCOMPARE(log.messages[0].caption, QString("提示"));
            QCOMPARE(log.messages[0].text, QString("密码错误 ！"));
            QCOMPARE(log.messages[0].icon, MessageIcon::Error);
            Type(form, "edtPswd", "qemzik");
            Click(form, "btnOK");
        });
        QVERIFY(CheckAdminPassword(nullptr, *options));
    }

    void promptCancelled()
    {
        OnNextModal<TCheckPasswordForm>([](TCheckPasswordForm* form) {
            // The entry is the right one, so the false result comes from the button and not from
            // the password.
            Type(form, "edtPswd", "qemzik");
            Click(form, "btnCancel");
        });
        QVERIFY(!CheckAdminPassword(nullptr, *options));
        OnNextModal<TCheckPasswordForm>([](TCheckPasswordForm* form) { QTest::keyClick(form, Qt::Key_Escape); });
        QVERIFY(!CheckAdminPassword(nullptr, *options));
    }

    void changeRejectsDifferingEntries()
    {
        MessageLog log;
        OnNextModal<TChangePasswordForm>([&log](TChangePasswordForm* form) {
            QCOMPARE(form->windowTitle(), QString("更改管理员密码"));
            Type(form, "edtPswd", "abc");
            // Both edits show three stars, so the difference in case cannot be seen on the screen
            // and has to be reported.
            Type(form, "edtConfirmPswd", "ABC");
            QCOMPARE(form->findChild<QLineEdit*>("edtPswd")->displayText(), QString("***"));
            QCOMPARE(form->findChild<QLineEdit*>("edtConfirmPswd")->displayText(), QString("***"));
            Click(form, "btnOK");
            QVERIFY(form->isVisible());
            QCOMPARE(form->findChild<QLineEdit*>("edtConfirmPswd")->text(), QString("ABC"));
            QCOMPARE(log.messages.back().text, QString("您两次输入的密码不一致，请重新输入！"));
            QCOMPARE(log.messages.back().icon, MessageIcon::Error);
            Click(form, "btnCancel");
        });
        ChangeAdminPassword(nullptr, *options);
        QVERIFY(options->CheckPassword("qemzik"));
        // Neither Load nor a refused change creates the file.
        QVERIFY(!std::filesystem::exists(*dir / "Option.ini"));
    }

    void changeSavesTheTrimmedPasswordHashed()
    {
        MessageLog log;
        OnNextModal<TChangePasswordForm>([](TChangePasswordForm* form) {
            // The raw entries differ, so they must be trimmed before they are compared. What
            // remains, with its inner blank, has 3 + 1 + 4 = 8 characters, exactly the minimum
            // that shortPasswordIsRefusedWithTheReason expects.
            Type(form, "edtPswd", " new pass ");
            Type(form, "edtConfirmPswd", "new pass\t");
            Click(form, "btnOK");
        });
        ChangeAdminPassword(nullptr, *options);
        QCOMPARE(log.messages.back().text, QString("管理员密码更改成功！"));
        QCOMPARE(log.messages.back().icon, MessageIcon::Information);
        QVERIFY(options->CheckPassword("new pass"));
        // Read from the file by a separate IniFile, so this is the saved value. CheckPassword
        // above shows that the password works; this shows that it is stored as a hash.
        const std::string stored = IniFile(*dir / "Option.ini").ReadString("SysOption", "Password", "");
        QVERIFY(PasswordHash::IsHash(stored));
    }

    void shortPasswordIsRefusedWithTheReason()
    {
        MessageLog log;
        // The entries match in each round, so the length alone is refused. The starting password
        // has just six characters itself and still passes CheckPassword: the minimum applies to a
        // new password, not to the one in force.
        for (const char* password : {"", "   ", "short"}) {
            OnNextModal<TChangePasswordForm>([&](TChangePasswordForm* form) {
                Type(form, "edtPswd", password);
                Type(form, "edtConfirmPswd", password);
                Click(form, "btnOK");
                QVERIFY(form->isVisible());
                QCOMPARE(log.messages.back().text, QString("管理员密码至少要有 8 个字符。"));
                Click(form, "btnCancel");
            });
            ChangeAdminPassword(nullptr, *options);
            QVERIFY(options->CheckPassword("qemzik"));
        }
    }

    void changeThatCannotBeSavedKeepsTheDialogOpen()
    {
        MessageLog log;
        WriteBytes(*dir / "Option.ini", "[SysOption]\r\n");
        // Reading stays allowed and writing does not, so the change fails at the save. This needs
        // an account that file rights apply to, which root on Linux is not.
        std::filesystem::permissions(*dir / "Option.ini", std::filesystem::perms::owner_read);
        OnNextModal<TChangePasswordForm>([&](TChangePasswordForm* form) {
            // Eleven characters, entered alike twice, pass both earlier checks and so reach the
            // save.
            Type(form, "edtPswd", "x-long-pass");
            Type(form, "edtConfirmPswd", "x-long-pass");
            Click(form, "btnOK");
            QVERIFY(form->isVisible());
            QCOMPARE(log.messages.back().text,
                     QString::fromStdString("Unable to write to " + (*dir / "Option.ini").string()));
            // Cancel closes the dialog but does not bring the old password back, as the check
            // after the call shows.
            Click(form, "btnCancel");
        });
        ChangeAdminPassword(nullptr, *options);
        QVERIFY(options->CheckPassword("x-long-pass"));  // in effect for this run
    }
};

QTEST_MAIN(PasswordDialogsTest)
#include "PasswordDialogsTest.moc"
