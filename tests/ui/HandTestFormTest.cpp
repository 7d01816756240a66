/*
 * Checks the hand-tag test dialog against a recording driver and a clock fixed at half past
 * midnight. init builds and shows a new form for each test. One test compares the starting texts,
 * the size and the tab order; the other clicks the six buttons and compares the driver calls and
 * the number shown.
 */
#include "support/RecordingHand.h"
#include "support/TestClock.h"
#include "support/UiTestSupport.h"

#include "kinds/hand/HandTestForm.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class HandTestFormTest : public QObject {
    Q_OBJECT

    TestClock clock_{DateTime::FromParts(2024, 2, 28, 0, 30, 5)};
    // Declared before the form, which is built on a reference to it. Members are destroyed in
    // reverse order, so the driver outlives the form.
    std::unique_ptr<RecordingHand> driver_;
    std::unique_ptr<THandTestForm> form_;

    template <typename T>
    T* Find(const char* name)
    {
        return Control<T>(form_.get(), name);
    }
    void ClickButton(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }

private slots:
    void init()
    {
        driver_ = std::make_unique<RecordingHand>();
        form_ = std::make_unique<THandTestForm>(*driver_, clock_);
        form_->show();
    }
    void cleanup() { form_.reset(); }

    void layoutTextsTimesAndTabOrder()
    {
        QCOMPARE(form_->windowTitle(), QString("测试"));
        QCOMPARE(form_->size(), QSize(599, 394));
        const std::pair<const char*, const char*> buttons[] = {
            {"OpenPortBtn", "打开串口"}, {"beepBtn", "Beep"}, {"ClosePortBtn", "关闭串口"},
            {"WriteCardBtn", "写卡"},    {"ReadCardBtn", "读卡"}, {"EraseCardBtn", "销卡"}};
        for (const auto& [name, text] : buttons)
            QCOMPARE(Find<QPushButton>(name)->text(), QString(text));
        // An hour before and two days after the clock, across a day and the
        // end of a leap February.
        const std::tuple<const char*, const char*, const char*> edits[] = {
            {"RoomBuildingCodeTxt", "楼号:", "00"},
            {"RoomFloorCodeTxt", "楼层:", "01"},
            {"RoomNoTxt", "房号:", "01"},
            {"CheckInDateTimeTxt", "起始时间：", "2024-02-27 23:30:05"},
            {"CheckOutDateTimeTxt", "到", "2024-03-01 00:30:05"},
            {"HandNoTxt", "卡号", ""}};
        for (const auto& [name, label, text] : edits) {
            auto* edit = Find<QLineEdit>(name);
            QCOMPARE(edit->text(), QString(text));
            // The caption is found through the label's buddy, so a label tied to the wrong edit
            // fails the test as well. It stays empty when no label has this edit as its buddy.
            QString caption;
            for (QLabel* l : form_->findChildren<QLabel*>())
                if (l->buddy() == edit)
                    caption = l->text();
            QCOMPARE(caption, QString(label));
        }
        QCOMPARE(Find<QCheckBox>("IsCopyCheckBox")->text(), QString("复制"));
        QVERIFY(!Find<QCheckBox>("IsCopyCheckBox")->isChecked());

        const QStringList order{"OpenPortBtn",  "ClosePortBtn", "HandNoTxt",          "RoomNoTxt",
                                "RoomFloorCodeTxt", "RoomBuildingCodeTxt", "ReadCardBtn", "WriteCardBtn",
                                "EraseCardBtn", "CheckInDateTimeTxt", "CheckOutDateTimeTxt", "beepBtn",
                                "IsCopyCheckBox"};
        QStringList chain;
        QWidget* w = Find<QWidget>("OpenPortBtn");
        // The focus chain is a ring, so the walk ends when it comes back to the button it started
        // from. Widgets that are not in the expected list, such as labels, are passed over.
        do {
            if (order.contains(w->objectName()) && !chain.contains(w->objectName()))
                chain << w->objectName();
            w = w->nextInFocusChain();
        } while (w != Find<QWidget>("OpenPortBtn"));
        QCOMPARE(chain, order);
    }

    void buttonsCallTheDriverAndReadShowsTheNumber()
    {
        driver_->ReadResult = false;  // the dialog shows what the driver left anyway
        for (const char* button :
             {"OpenPortBtn", "beepBtn", "ClosePortBtn", "WriteCardBtn", "EraseCardBtn", "ReadCardBtn"})
            ClickButton(button);
        // The calls are recorded in the order of the clicks above, one for each button.
        QCOMPARE(driver_->Calls, (std::vector<std::string>{"OpenPort", "Beep", "ClosePort", "IssueHand",
                                                            "EraseHand", "ReadHand"}));
        QCOMPARE(Find<QLineEdit>("HandNoTxt")->text(), QString("H-8"));
        // An empty number has to replace the H-8 of the read before. ReadResult is still false, so
        // the edit follows the number and not the result.
        driver_->ReadHandNo.clear();
        ClickButton("ReadCardBtn");
        QCOMPARE(Find<QLineEdit>("HandNoTxt")->text(), QString());
    }
};

QTEST_MAIN(HandTestFormTest)
#include "HandTestFormTest.moc"
