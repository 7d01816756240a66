/*
 * Clicks through a card dialog whose driver is a recorder, so a button is judged by the call text
 * that reaches driver_->Calls and by what comes back into the edits. Each test gets a new driver
 * and a new form from init, with the form already shown, and finds its widgets by object name. The
 * driver has to exist before the form and outlast it, because the form's buttons call into it.
 */
#include "support/RecordingMember.h"
#include "support/UiTestSupport.h"

#include "kinds/member/MemberTestForm.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class MemberTestFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RecordingMember> driver_;
    std::unique_ptr<TMemberTestForm> form_;

    template <typename T>
    T* Find(const char* name)
    {
        return Control<T>(form_.get(), name);
    }
    void ClickButton(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }

private slots:
    void init()
    {
        driver_ = std::make_unique<RecordingMember>();
        form_ = std::make_unique<TMemberTestForm>(*driver_, "51736294");
        form_->show();
    }
    // The form goes first because it works on *driver_; the next init can then replace the driver
    // with no form left on it.
    void cleanup() { form_.reset(); }

    void layoutTextsAndTabOrder()
    {
        QCOMPARE(form_->windowTitle(), QString("测试"));
        QCOMPARE(form_->size(), QSize(441, 311));
        const std::pair<const char*, const char*> buttons[] = {
            {"OpenPortBtn", "打开串口"}, {"beepBtn", "Beep"},   {"ClosePortBtn", "关闭串口"},
            {"ReadCardBtn", "读卡"},     {"WriteCardBtn", "写卡"}, {"PrintCardBtn", "打印卡"}};
        for (const auto& [name, text] : buttons)
            QCOMPARE(Find<QPushButton>(name)->text(), QString(text));
        auto* channel = Find<QComboBox>("ChannelCmb");
        QCOMPARE(channel->count(), 2);
        QCOMPARE(channel->itemText(0), QString("酒店会员卡"));
        QCOMPARE(channel->itemText(1), QString("Tarvo联盟卡"));
        QCOMPARE(channel->currentIndex(), 0);
        QCOMPARE(Find<QLineEdit>("CardNoEdit")->text(), QString());
        QCOMPARE(Find<QLineEdit>("PasswordEdit")->echoMode(), QLineEdit::Password);
        // The outer loop runs over the three inputs in a fixed order, so the result does not
        // depend on the order findChildren gives. An input without a label shortens the list and a
        // second label lengthens it; either fails the comparison.
        QStringList labels;
        for (QWidget* w : {static_cast<QWidget*>(channel), static_cast<QWidget*>(Find<QLineEdit>("CardNoEdit")),
                           static_cast<QWidget*>(Find<QLineEdit>("PasswordEdit"))})
            for (QLabel* label : form_->findChildren<QLabel*>())
                if (label->buddy() == w)
                    labels << label->text();
        QCOMPARE(labels, QStringList({"类型", "卡号", "密码:"}));

        const QStringList order{"OpenPortBtn", "ClosePortBtn", "CardNoEdit", "PasswordEdit", "ReadCardBtn",
                                "WriteCardBtn", "beepBtn", "ChannelCmb", "PrintCardBtn"};
        // Qt's focus chain is a ring that can also hold widgets outside this list, so the walk
        // keeps just the listed names and ends when it is back at its start. The condition sits at
        // the bottom because start and end are the same widget.
        QStringList chain;
        QWidget* w = Find<QWidget>("OpenPortBtn");
        do {
            if (order.contains(w->objectName()) && !chain.contains(w->objectName()))
                chain << w->objectName();
            w = w->nextInFocusChain();
        } while (w != Find<QWidget>("OpenPortBtn"));
        QCOMPARE(chain, order);
    }

    void portButtonsCallTheDriver()
    {
        ClickButton("OpenPortBtn");
        ClickButton("beepBtn");
        ClickButton("ClosePortBtn");
        QCOMPARE(driver_->Calls, (std::vector<std::string>{"OpenPort", "Beep", "ClosePort"}));
    }

    void readWriteAndPrintUseTheDialogsChannel()
    {
        driver_->ReadResult = false;  // the dialog shows what the driver left anyway
        ClickButton("ReadCardBtn");
        QCOMPARE(Find<QLineEdit>("CardNoEdit")->text(), QString("M-1"));
        QCOMPARE(Find<QLineEdit>("PasswordEdit")->text(), QString("pw"));
        Find<QLineEdit>("CardNoEdit")->setText("8008");
        ClickButton("WriteCardBtn");
        Find<QComboBox>("ChannelCmb")->setCurrentIndex(1);
        ClickButton("ReadCardBtn");
        // A read overwrites the edits, so the card number is entered after it.
        Find<QLineEdit>("CardNoEdit")->setText("8009");
        ClickButton("WriteCardBtn");
        Find<QComboBox>("ChannelCmb")->setEditText("酒店会员卡 ");  // not exactly the hotel card
        ClickButton("WriteCardBtn");
        ClickButton("PrintCardBtn");
        // The last argument follows the channel: -1 for the first item, 11 for the second, and 11
        // again for the edited text, whose trailing blank makes it differ from the first item.
        // PrintCard begins with the string init gave the form.
        QCOMPARE(driver_->Calls, (std::vector<std::string>{
                                     "ReadCard(false,-1)", "WriteCard(8008,,,,-1)", "ReadCard(false,11)",
                                     "WriteCard(8009,,,,11)", "WriteCard(8009,,,,11)",
                                     "PrintCard(51736294,\r\n当前消费:100\r\n卡内余额:300)"}));
    }
};

QTEST_MAIN(MemberTestFormTest)
#include "MemberTestFormTest.moc"
