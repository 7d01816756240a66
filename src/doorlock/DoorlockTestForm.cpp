/*
 * Builds the test dialog in code and joins its buttons to the door-lock driver and the card
 * issuer. The constructor lays out five rows, connects each button to a slot and ends by filling
 * in default times. The slots keep no state between clicks: each one reads the edits, or the
 * driver held by the shared InterfaceHost, afresh. A date that does not parse is the one failure
 * shown in a message box, and a card read is the one result written back to the form.
 */
#include "doorlock/DoorlockTestForm.h"

#include "doorlock/BaseDoorlock.h"
#include "doorlock/CardIssuer.h"
#include "request/InterfaceHost.h"
#include "ui/DialogParts.h"
#include "ui/MessageBox.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdint>

namespace {

// The button has no parent yet: the dialog becomes its owner when the row joins the dialog's
// layout. It is returned so that the caller can connect it in the same expression.
QPushButton* AddButton(QBoxLayout* row, const char* name, const QString& text)
{
    auto* button = MakePlainButton(text);  // Enter in an edit clicks nothing
    button->setObjectName(QString::fromLatin1(name));
    row->addWidget(button);
    return button;
}

QLineEdit* AddLabelledEdit(QBoxLayout* row, const char* labelName, const QString& label, const char* editName,
                           const QString& text)
{
    auto* caption = new QLabel(label);
    caption->setObjectName(QString::fromLatin1(labelName));
    auto* edit = new QLineEdit(text);
    edit->setObjectName(QString::fromLatin1(editName));
    caption->setBuddy(edit);
    row->addWidget(caption);
    row->addWidget(edit);
    return edit;
}

// The result is UTF-8, whatever the system's code page.
std::string TextOf(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

} // namespace

TDoorlockTestForm::TDoorlockTestForm(InterfaceHost& Host, QWidget* parent) : QDialog(parent), host_(Host)
{
    setWindowTitle(QStringLiteral("测试"));
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // a fixed dialog border

    auto* row1 = new QHBoxLayout;
    connect(AddButton(row1, "OpenPortBtn", QStringLiteral("打开串口")), &QPushButton::clicked, this,
            &TDoorlockTestForm::OpenPortBtnClick);
    connect(AddButton(row1, "beepBtn", QStringLiteral("Beep")), &QPushButton::clicked, this,
            &TDoorlockTestForm::beepBtnClick);
    connect(AddButton(row1, "ClosePortBtn", QStringLiteral("关闭串口")), &QPushButton::clicked, this,
            &TDoorlockTestForm::ClosePortBtnClick);
    layout->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    // The codes stay text all the way to IssueTestCard, so leading zeros as in "01" are kept.
    RoomBuildingCodeTxt = AddLabelledEdit(row2, "Label2", QStringLiteral("楼号:"), "RoomBuildingCodeTxt", "00");
    RoomFloorCodeTxt = AddLabelledEdit(row2, "Label3", QStringLiteral("楼层:"), "RoomFloorCodeTxt", "01");
    RoomNoTxt = AddLabelledEdit(row2, "Label4", QStringLiteral("房号:"), "RoomNoTxt", "01");
    layout->addLayout(row2);

    auto* row3 = new QHBoxLayout;
    CheckInDateTimeTxt = AddLabelledEdit(row3, "Label7", QStringLiteral("起始时间："), "CheckInDateTimeTxt", {});
    CheckOutDateTimeTxt = AddLabelledEdit(row3, "Label8", QStringLiteral("到"), "CheckOutDateTimeTxt", {});
    layout->addLayout(row3);

    auto* row4 = new QHBoxLayout;
    IsCopyCheckBox = new QCheckBox(QStringLiteral("复制"));
    IsCopyCheckBox->setObjectName("IsCopyCheckBox");
    row4->addWidget(IsCopyCheckBox);
    connect(AddButton(row4, "WriteCardBtn", QStringLiteral("写卡")), &QPushButton::clicked, this,
            &TDoorlockTestForm::WriteCardBtnClick);
    layout->addLayout(row4);

    auto* row5 = new QHBoxLayout;
    CardNoTxt = AddLabelledEdit(row5, "Label1", QStringLiteral("卡号"), "CardNoTxt", {});
    connect(AddButton(row5, "ReadCardBtn", QStringLiteral("读卡")), &QPushButton::clicked, this,
            &TDoorlockTestForm::ReadCardBtnClick);
    connect(AddButton(row5, "EraseCardBtn", QStringLiteral("销卡")), &QPushButton::clicked, this,
            &TDoorlockTestForm::EraseCardBtnClick);
    layout->addLayout(row5);

    // Must come after the rows are built, since it writes into the two time edits created there.
    FormCreate();
}

void TDoorlockTestForm::FormCreate()
{
    // Read once, so both times count from the same moment: at 2026-05-01 14:00:00 the edits get
    // 13:00:00 that day and 14:00:00 on 2026-05-03 (2 * 1440 minutes later).
    const DateTime now = host_.TimeSource.Now();
    CheckInDateTimeTxt->setText(QString::fromStdString(now.AddMinutes(-60).ToString()));
    CheckOutDateTimeTxt->setText(QString::fromStdString(now.AddMinutes(2 * 1440).ToString()));
}

void TDoorlockTestForm::OpenPortBtnClick()
{
    if (host_.DoorlockDriver)
        host_.DoorlockDriver->Open();
}

void TDoorlockTestForm::beepBtnClick()
{
    if (host_.DoorlockDriver)
        host_.DoorlockDriver->Beep();
}

void TDoorlockTestForm::ClosePortBtnClick()
{
    if (host_.DoorlockDriver)
        host_.DoorlockDriver->Close();
}

void TDoorlockTestForm::WriteCardBtnClick()
{
    std::int64_t cardNo = 0;
    try {
        TCardIssuer(host_).IssueTestCard(TextOf(RoomBuildingCodeTxt), TextOf(RoomFloorCodeTxt), TextOf(RoomNoTxt),
                                         TextOf(CheckInDateTimeTxt), TextOf(CheckOutDateTimeTxt),
                                         IsCopyCheckBox->isChecked(), cardNo);
    } catch (const InvalidDateTime& e) {
        // The check-in time is read first: when it matches, it is the one.
        const bool checkIn = TextOf(CheckInDateTimeTxt) == e.Text();
        // A check-in text that parsed cannot equal the rejected one, so no match leaves the
        // check-out edit. If both hold the same bad text, check-in is marked first, and check-out
        // on the next try.
        QLineEdit* field = checkIn ? CheckInDateTimeTxt : CheckOutDateTimeTxt;
        MessageBox::Show(this, QGuiApplication::applicationDisplayName(),
                         QStringLiteral("%1“%2”不是有效的日期和时间，请按“年-月-日 时:分:秒”输入，例如“2026-05-01 "
                                        "14:00:00”。")
                             .arg(checkIn ? QStringLiteral("起始时间") : QStringLiteral("结束时间"), field->text()),
                         MessageIcon::Error);
        // The dialog stays open with the bad text selected, so typing replaces it.
        field->setFocus();
        field->selectAll();
    }
}

void TDoorlockTestForm::ReadCardBtnClick()
{
    std::int64_t cardNo = 0;
    // A failed read may have left something in cardNo, so it is set back to 0; the edit then shows
    // 0, as it does without a driver, and never keeps the number of an earlier card.
    if (host_.DoorlockDriver && !host_.DoorlockDriver->ReadCard(cardNo))
        cardNo = 0;
    CardNoTxt->setText(QString::number(cardNo));
}

void TDoorlockTestForm::EraseCardBtnClick()
{
    if (host_.DoorlockDriver)
        host_.DoorlockDriver->EraseCard();
}

void ShowDoorlockTestDialog(InterfaceHost& Host)
{
    if (!Host.DoorlockDriver)
        return;
    // The form lives on the stack and exec returns only once it is closed, so its reference to
    // Host cannot outlast this call.
    TDoorlockTestForm form(Host);
    form.exec();
}
