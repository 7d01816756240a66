/*
 * Checks the option dialog from both ends: what is typed into its edits must arrive in the TOption
 * object and in Option.ini, and the outcome must be announced in a message box. Each test starts
 * in a new temporary directory with no Option.ini, so the loaded options are the defaults until a
 * test writes a file and loads again. Message boxes are caught by an observer and collected in
 * messages, which makes their number as checkable as their text. A save that fails leaves the file
 * and the options different, so tests look at the two separately.
 */
#include "config/IniFile.h"
#include "encoder/Option.h"
#include "encoder/OptionForm.h"
#include "encoder/QtOptionDialog.h"
#include "ui/MessageBox.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// One caught message box. The fields stand in the order of the observer's arguments, since init
// fills them by position.
struct Message {
    QString Caption;
    QString Text;
    MessageIcon Icon;
};

const QString RestartText = QStringLiteral("请重新启动程序,以启用设置的参数！");

} // namespace

class OptionFormTest : public QObject {
    Q_OBJECT

private:
    // Declared first so that it is destroyed last, after the options that work on a file inside
    // it. cleanup keeps the same order.
    std::unique_ptr<TempDir> dir;
    std::filesystem::path path;
    std::unique_ptr<TOption> options;
    QList<Message> messages;

    QLineEdit* Edit(QWidget& form, const char* name) { return form.findChild<QLineEdit*>(name); }
    QPushButton* Button(QWidget& form, const char* name) { return form.findChild<QPushButton*>(name); }
    std::string Key(const char* key) const { return IniFile(path).ReadString("DoorlockOption", key, "<none>"); }
    void Fill(QWidget& form, const QString& dataSource, const QString& user, const QString& password)
    {
        Edit(form, "DataSourceNameTxt")->setText(dataSource);
        Edit(form, "UserNameTxt")->setText(user);
        Edit(form, "PasswordTxt")->setText(password);
    }

private slots:
    void init()
    {
        dir = std::make_unique<TempDir>();
        path = *dir / "Option.ini";
        // The second argument is also the password the options start with when the file has none,
        // as the tests of the defaults show.
        options = std::make_unique<TOption>(path, "740913");
        options->Load();
        messages.clear();
        // The callback holds this test object, so cleanup puts an empty observer in its place.
        MessageBox::SetObserver([this](const QString& caption, const QString& text, MessageIcon icon) {
            messages.append({caption, text, icon});
        });
    }

    void cleanup()
    {
        MessageBox::SetObserver({});
        options.reset();
        dir.reset();
    }

    void layoutAndTexts()
    {
        TOptionForm form(*options);
        QCOMPARE(form.objectName(), QStringLiteral("OptionForm"));
        QCOMPARE(form.windowTitle(), QStringLiteral("KV门锁接口配置"));
        QCOMPARE(form.findChild<QLabel*>("Label2")->text(), QStringLiteral("数据源名称："));
        QCOMPARE(form.findChild<QLabel*>("Label3")->text(), QStringLiteral("用户名："));
        QCOMPARE(form.findChild<QLabel*>("Label4")->text(), QStringLiteral("口令："));
        QCOMPARE(Button(form, "OKBtn")->text(), QStringLiteral("确定"));
        QCOMPARE(Button(form, "CancelBtn")->text(), QStringLiteral("取消"));
        QVERIFY(Button(form, "OKBtn")->isDefault());
        QCOMPARE(Edit(form, "PasswordTxt")->echoMode(), QLineEdit::Password);

        form.show();
        // Positions are compared after the window is exposed, because a Qt layout places its
        // widgets when the window is shown.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Not resizable.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        // Edits stacked top to bottom, the buttons side by side below them.
        const int y1 = Edit(form, "DataSourceNameTxt")->y(), y2 = Edit(form, "UserNameTxt")->y(),
                  y3 = Edit(form, "PasswordTxt")->y();
        QVERIFY(y1 < y2 && y2 < y3);
        QCOMPARE(Button(form, "OKBtn")->y(), Button(form, "CancelBtn")->y());
        QVERIFY(Button(form, "OKBtn")->x() < Button(form, "CancelBtn")->x());
        QVERIFY(Button(form, "OKBtn")->y() > y3);
        // The password shows as stars.
        QCOMPARE(Edit(form, "PasswordTxt")->displayText(), QStringLiteral("******"));
    }

    // No Option.ini: the dialog shows the defaults, and OK without a change
    // still writes all three keys and asks for a restart.
    void okWritesAllKeysAndAsksForARestart()
    {
        TOptionForm form(*options);
        QCOMPARE(Edit(form, "DataSourceNameTxt")->text(), QStringLiteral("localhost"));
        QCOMPARE(Edit(form, "UserNameTxt")->text(), QStringLiteral("TarvoTest"));
        QCOMPARE(Edit(form, "PasswordTxt")->text(), QStringLiteral("740913"));

        QTest::mouseClick(Button(form, "OKBtn"), Qt::LeftButton);
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(Key("DataSource"), std::string("localhost"));
        QCOMPARE(Key("UserName"), std::string("TarvoTest"));
        // Just the prefix is compared: it shows that the password was not written as plain text.
        // Whether it can be read back is checked in okTakesTheTextsUntrimmed.
        QVERIFY(Key("Password").starts_with("enc1:"));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].Caption, QStringLiteral("提示"));
        QCOMPARE(messages[0].Text, RestartText);
        QCOMPARE(messages[0].Icon, MessageIcon::Information);
    }

    void okTakesTheTextsUntrimmed()
    {
        TOptionForm form(*options);
        // An empty text, a text with blanks at both ends and a non-ASCII text: each must reach the
        // options unchanged, as UTF-8.
        Fill(form, QString(), QStringLiteral(" 前台 "), QStringLiteral("新口令"));
        QTest::mouseClick(Button(form, "OKBtn"), Qt::LeftButton);
        QCOMPARE(options->DataSource, std::string());
        QCOMPARE(options->UserName, std::string(" 前台 "));
        QCOMPARE(options->Password, std::string("新口令"));

        // An empty data source is saved empty and read back empty.
        TOption reloaded(path, "740913");
        // A second object on the same path knows just what the file holds. If the empty data
        // source were taken for a missing key, DataSource would come back as the default
        // localhost. The password has to survive the way into its stored form and back.
        reloaded.Load();
        QCOMPARE(reloaded.DataSource, std::string());
        QCOMPARE(reloaded.Password, std::string("新口令"));
    }

    void cancelEscAndCloseChangeNothing_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("Cancel") << 0;
        QTest::newRow("Esc") << 1;
        QTest::newRow("close") << 2;
    }

    void cancelEscAndCloseChangeNothing()
    {
        QFETCH(int, way);
        WriteBytes(path, "[DoorlockOption]\r\nUserName=before\r\n");
        // init loaded before this file existed, so the options are loaded again. The file names
        // just the user, so UserName becomes before while DataSource and Password keep their
        // defaults.
        options->Load();
        TOptionForm form(*options);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        Fill(form, QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"));
        if (way == 0)
            QTest::mouseClick(Button(form, "CancelBtn"), Qt::LeftButton);
        else if (way == 1)
            QTest::keyClick(&form, Qt::Key_Escape);
        else
            form.close();
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QVERIFY(!form.isVisible());
        QCOMPARE(options->UserName, std::string("before"));
        QCOMPARE(options->DataSource, std::string("localhost"));
        QCOMPARE(options->Password, std::string("740913"));
        // The bytes are compared, not the values, so even a rewrite that merely added the two
        // missing keys would fail here.
        QCOMPARE(ReadBytes(path), std::string("[DoorlockOption]\r\nUserName=before\r\n"));
        QVERIFY(messages.isEmpty());
    }

    void failedSaveShowsAnErrorAndNoRestartMessage()
    {
        WriteBytes(path, "[DoorlockOption]\r\n");
        // The file must exist before its rights can be cut down to reading. The test needs an
        // account for which these rights count; root on Linux could still write, and the save
        // would then succeed.
        std::filesystem::permissions(path, std::filesystem::perms::owner_read);
        TOptionForm form(*options);
        Fill(form, QStringLiteral("server"), QStringLiteral("user"), QStringLiteral("pw"));
        QTest::mouseClick(Button(form, "OKBtn"), Qt::LeftButton);
        // Exactly one message: the error takes the place of the restart request and does not come
        // on top of it.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].Icon, MessageIcon::Error);
        QCOMPARE(messages[0].Caption, QGuiApplication::applicationDisplayName());  // the application title
        QVERIFY(messages[0].Text.contains(QStringLiteral("Unable to write to")));
        QCOMPARE(ReadBytes(path), std::string("[DoorlockOption]\r\n"));
        // The options hold the new values, for the driver's next Open.
        QCOMPARE(options->DataSource, std::string("server"));
    }

    // What the driver's ShowOptions runs: a modal dialog on the options.
    void qtOptionDialogShowsTheFormModally()
    {
        QString seenTitle;
        // ShowModal blocks until the dialog closes, so the steps are queued beforehand and run
        // inside the dialog's own event loop. The captured locals outlive it. A failed QVERIFY in
        // here returns from the lambda alone, not from the test.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            QVERIFY(modal);
            seenTitle = modal->windowTitle();
            modal->findChild<QLineEdit*>("DataSourceNameTxt")->setText(QStringLiteral("pms-server"));
            // The key goes to the dialog itself, which passes Return on to its default button,
            // OKBtn. That closes the dialog and lets ShowModal return.
            QTest::keyClick(modal, Qt::Key_Return);  // the default button
        });
        QtOptionDialog().ShowModal(*options);
        QCOMPARE(seenTitle, QStringLiteral("KV门锁接口配置"));
        QCOMPARE(Key("DataSource"), std::string("pms-server"));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].Text, RestartText);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }
};

QTEST_MAIN(OptionFormTest)
#include "OptionFormTest.moc"
