// The main window run as the police, member-card and hand-tag kinds: each
// kind's texts, its handler behind the real listener on loopback, and its
// Option and Test actions.
#include "support/RecordingHand.h"
#include "support/RecordingMember.h"
#include "support/RecordingPolice.h"
#include "support/TempDir.h"
#include "support/TestClient.h"
#include "support/TestClock.h"
#include "support/UiTestSupport.h"

#include "config/InstallSettings.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "window/CheckPasswordForm.h"
#include "window/MainForm.h"
#include "server/RequestListener.h"
#include "kinds/hand/HandTestForm.h"
#include "kinds/member/MemberTestForm.h"
#include "kinds/police/PoliceMessageHandler.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <functional>

// Each test makes the main window for a kind and works on it through its listener or its actions.
// The recording drivers live for the whole run, so init clears what earlier tests left in them,
// while the host with its folder, options and log is new each time. MakeWindow sets the kind on
// the host first, so one test can go through several kinds on the same host, one window after
// another.
class KindWindowTest : public QObject {
    Q_OBJECT

    // A host in a temporary folder whose clock stands at 2024-05-01 10:00:00.
    struct Host {
        // The members are built in this order and the later ones use the earlier ones. Destruction
        // runs in reverse, so the folder goes last, after the log that writes into it.
        TempDir Dir;
        // The second argument is the password that the prompts in these tests accept.
        TSysOption Options{Dir / "Option.ini", "qemzik"};
        TestClock Clock{DateTime::FromParts(2024, 5, 1, 10, 0, 0)};
        TLogFile Log{Dir.Path(), Options, Clock};
        // The null pointer is the place of the record store, which these kinds run without.
        InterfaceHost Host{Options, Log, nullptr, Clock};
    };
    std::unique_ptr<Host> host_;
    RecordingPolice police_;
    RecordingMember member_;
    RecordingHand hand_;
    InstallSettings install_;

    std::unique_ptr<TMainForm> MakeWindow(InterfaceKind kind)
    {
        host_->Host.Kind = kind;
        auto window = std::make_unique<TMainForm>(host_->Host, install_);
        window->show();
        return window;
    }
    static QAction* Action(TMainForm& w, const char* name) { return w.findChild<QAction*>(name); }
    // Call this before triggering the action: the modal prompt keeps the trigger from returning
    // until it is answered.
    static void AnswerPrompt(const QString& password)
    {
        OnNextModal<TCheckPasswordForm>([password](TCheckPasswordForm* form) {
            Type(form, "edtPswd", password);
            Click(form, "btnOK");
        });
    }

    // Sends each request on a connection of its own, followed by a second
    // request on the same connection: the kind answers the first and closes
    // the connection, also while the door-lock keep flag is set.
    void ExpectAnsweredAndClosed(InterfaceKind kind, const std::vector<std::pair<std::string, std::string>>& cases,
                                 const std::function<void()>& failNext)
    {
        host_->Host.KeepConnection = true;
        auto window = MakeWindow(kind);
        QVERIFY(window->Listener()->IsListening());
        for (const auto& [request, response] : cases) {
            TestClient client(window->Listener()->Port());
            // A NUL byte ends each request. Both go out in one Send, so the second does not depend
            // on the connection still being open after the first answer.
            client.Send(request + '\0' + request + '\0');
            QCOMPARE(client.ReadResponse(), std::optional<std::string>(response));
            QVERIFY(client.ClosedByServer());
        }
        // A request that fails is closed without an answer, and the listener
        // goes on serving.
        failNext();
        TestClient failing(window->Listener()->Port());
        // The length of 2 keeps the closing NUL, at which a plain C string would end. For the
        // member and hand kinds this request fails by itself; the police kind answers any text, so
        // there failNext has to spoil the guest first.
        failing.Send(std::string("\xff\0", 2));  // not UTF-8: an empty text
        QCOMPARE(failing.ReadToEnd(), std::string());
        // Takes back the spoiled guest, or the police kind would fail on the next request too. It
        // makes no difference to the other kinds.
        police_.Guest.reset();
        TestClient next(window->Listener()->Port());
        // The first case once more: it has to get the same answer as before the failure.
        next.Send(cases.front().first + '\0');
        QCOMPARE(next.ReadResponse(), std::optional<std::string>(cases.front().second));
    }

private slots:
    void init()
    {
        host_ = std::make_unique<Host>();
        // Port 0 lets the system pick a free port, which the tests read back from the listener.
        host_->Options.PolicePortNo = host_->Options.MemberPortNo = host_->Options.HandPortNo = 0;
        host_->Options.DoorlockPortNo = 1;  // never used by these kinds: binding it would fail
        host_->Host.PoliceDriver = &police_;
        host_->Host.MemberDriver = &member_;
        host_->Host.HandDriver = &hand_;
        // Comes back as the first value of the PrintCard call in the member test.
        install_.TestCardPassword = "51736294";
        police_.Guest.reset();
        police_.Raise = false;
        police_.ShowOptionsCalls = 0;
        member_.Calls.clear();
        hand_.Calls.clear();
    }

    void eachKindShowsItsTexts()
    {
        const std::tuple<InterfaceKind, const char*, const char*> kinds[] = {
            {InterfaceKind::Police, "TarvoQuilo公安接口", "公安接口监听服务器已经启动..."},
            {InterfaceKind::Member, "TarvoQuilo会员卡接口", "会员卡接口监听服务器已经启动..."},
            {InterfaceKind::Hand, "TarvoQuilo手牌接口", "手牌接口监听服务器已经启动..."}};
        // The application display name is a single value for the whole process, so each window has
        // to set it anew. The window of one turn is destroyed before the next is made.
        for (const auto& [kind, title, startLine] : kinds) {
            auto window = MakeWindow(kind);
            QCOMPARE(window->windowTitle(), QString(title));
            QCOMPARE(QGuiApplication::applicationDisplayName(), QString(title));
            // The whole memo is compared, so an extra line, such as a warning, would fail the
            // test.
            QCOMPARE(window->findChild<QPlainTextEdit*>("InfoMemo")->toPlainText(), QString(startLine));
            QVERIFY(window->Listener()->IsListening());
        }
    }

    // init leaves the guest unset, hence the empty PoliceResponse for both requests. For the
    // failure GenderID becomes abc, where an integer is needed.
    void policeAnswersOverLoopbackAndCloses()
    {
        // The police kind answers any text; a guest whose text cannot be built
        // gets no answer.
        ExpectAnsweredAndClosed(InterfaceKind::Police,
                                {{"", "<PoliceResponse></PoliceResponse>"},
                                 {"<R type=\"x\"/>", "<PoliceResponse></PoliceResponse>"}},
                                [this] { police_.Guest = SampleGuest(), police_.Guest->GenderID = "abc"; });
    }

    // The last argument does nothing, because an empty text is enough to leave the member kind
    // without an answer.
    void memberCardAnswersOverLoopbackAndCloses()
    {
        ExpectAnsweredAndClosed(
            InterfaceKind::Member,
            {{"<R type=\"PrintMemberCard\"><a/><b>p</b><c>t</c></R>",
              "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>打印卡成功"
              "</ResultMessage><CardNo></CardNo><ExpireDate></ExpireDate><GuestName></GuestName><Score></Score>"
              "<Password></Password></DoorResponse>"}},
            [] {});
    }

    // The HandNo H-7 in the answer comes from the recording driver. As with the member card, an
    // empty text fails without preparation.
    void handTagAnswersOverLoopbackAndCloses()
    {
        ExpectAnsweredAndClosed(InterfaceKind::Hand,
                                {{"<R type=\"IssueHand\"/>",
                                  "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
                                  "写手牌卡成功</ResultMessage><HandNo>H-7</HandNo></DoorResponse>"}},
                                [] {});
    }

    void optionActionShowsTheKindsDriverOptionsAfterThePassword()
    {
        for (InterfaceKind kind : {InterfaceKind::Police, InterfaceKind::Member, InterfaceKind::Hand}) {
            auto window = MakeWindow(kind);
            // The first prompt is cancelled and the second confirmed, so one call for each kind
            // below means that the cancelled prompt did not reach the driver.
            OnNextModal<TCheckPasswordForm>([](TCheckPasswordForm* form) { Click(form, "btnCancel"); });
            Action(*window, "OptionAction")->trigger();
            AnswerPrompt("qemzik");
            Action(*window, "OptionAction")->trigger();
        }
        QCOMPARE(police_.ShowOptionsCalls.load(), 1);
        QCOMPARE(member_.Calls, std::vector<std::string>{"ShowOptions"});
        QCOMPARE(hand_.Calls, std::vector<std::string>{"ShowOptions"});

        // Without the kind's driver the confirmed action does nothing.
        host_->Host.PoliceDriver = nullptr;
        host_->Host.MemberDriver = nullptr;
        host_->Host.HandDriver = nullptr;
        for (InterfaceKind kind : {InterfaceKind::Police, InterfaceKind::Member, InterfaceKind::Hand}) {
            auto window = MakeWindow(kind);
            // The prompt appears even without a driver and still has to be answered.
            AnswerPrompt("qemzik");
            Action(*window, "OptionAction")->trigger();
        }
        QCOMPARE(police_.ShowOptionsCalls.load(), 1);
        QCOMPARE(member_.Calls.size(), 1u);
        QCOMPARE(hand_.Calls.size(), 1u);
    }

    void policeTestShowsTheGuestOrTheError()
    {
        auto window = MakeWindow(InterfaceKind::Police);
        MessageLog messages;
        police_.Guest = SampleGuest();
        Action(*window, "TestAction")->trigger();
        // The guest's text can no longer be built, so this trigger shows the conversion error
        // instead of the guest.
        police_.Guest->GenderID = "abc";
        Action(*window, "TestAction")->trigger();
        police_.Guest.reset();
        Action(*window, "TestAction")->trigger();
        // Cleared while the window is open: the driver is looked up in the host when the action
        // runs. The fourth trigger shows no message, so the count stays at 3.
        host_->Host.PoliceDriver = nullptr;
        Action(*window, "TestAction")->trigger();

        QCOMPARE(messages.messages.size(), 3u);
        // Built afresh for the comparison, since police_.Guest has been changed and reset by now.
        TGuest guest = SampleGuest();
        QCOMPARE(messages.messages[0].caption, QString("TarvoQuilo公安接口"));
        QCOMPARE(messages.messages[0].text, QString::fromStdString(GuestToXml(guest)));
        QCOMPARE(messages.messages[0].icon, MessageIcon::None);
        QCOMPARE(messages.messages[1].caption, QString("TarvoQuilo公安接口"));
        QCOMPARE(messages.messages[1].text, QString("\"abc\" 不是有效的整数"));
        QCOMPARE(messages.messages[1].icon, MessageIcon::Error);
        QCOMPARE(messages.messages[2].text, QString("没有客人信息"));
        QVERIFY(window->isVisible());
    }

    void memberTestOpensItsDialogWithTheInstallationsCardPassword()
    {
        auto window = MakeWindow(InterfaceKind::Member);
        bool shown = false;
        // Everything is done inside the open dialog, and reject ends it; only then does the
        // trigger below return.
        OnNextModal<TMemberTestForm>([&shown](TMemberTestForm* form) {
            shown = true;
            Click(form, "PrintCardBtn");
            form->reject();
        });
        Action(*window, "TestAction")->trigger();
        QVERIFY(shown);
        // The value before the comma is TestCardPassword from init, which shows that the settings
        // reach the dialog through the window.
        QCOMPARE(member_.Calls, std::vector<std::string>{"PrintCard(51736294,\r\n当前消费:100\r\n卡内余额:300)"});

        host_->Host.MemberDriver = nullptr;
        Action(*window, "TestAction")->trigger();  // returns at once: no dialog
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void handTestOpensItsDialogWithTheHostsClock()
    {
        auto window = MakeWindow(InterfaceKind::Hand);
        QString checkIn;
        // The text is copied out here because the form is at hand only inside this handler.
        OnNextModal<THandTestForm>([&checkIn](THandTestForm* form) {
            checkIn = form->findChild<QLineEdit*>("CheckInDateTimeTxt")->text();
            Click(form, "ReadCardBtn");
            form->reject();
        });
        Action(*window, "TestAction")->trigger();
        // One hour before the host's clock of 10:00, so the dialog runs on that clock and not on
        // the system time.
        QCOMPARE(checkIn, QString("2024-05-01 09:00:00"));
        QCOMPARE(hand_.Calls, std::vector<std::string>{"ReadHand"});

        host_->Host.HandDriver = nullptr;
        Action(*window, "TestAction")->trigger();
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }
};

QTEST_MAIN(KindWindowTest)
#include "KindWindowTest.moc"
