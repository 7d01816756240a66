/*
 * Builds a fixed-size modal dialog whose buttons each make one call on a hand-tag driver held by
 * reference. The constructor creates the widgets, lays them out, sets the tab order, connects the
 * clicks and fills the two time fields from the given clock. Only the tag-number field is kept as
 * a member, because the read slot writes to it later; the other widgets are locals that Qt deletes
 * with their parent dialog.
 */
#include "kinds/hand/HandTestForm.h"

#include "common/Clock.h"
#include "kinds/hand/BaseHand.h"
#include "ui/DialogParts.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <string>

// The driver must outlive the dialog, since the slots use the stored reference. TimeSource is
// needed only while the constructor runs.
THandTestForm::THandTestForm(TBaseHand& Driver, const Clock& TimeSource, QWidget* parent)
    : QDialog(parent), driver_(Driver)
{
    setObjectName("HandTestForm");
    setWindowTitle(QStringLiteral("测试"));

    auto* OpenPortBtn = MakeButton(this, "OpenPortBtn", QStringLiteral("打开串口"));
    auto* beepBtn = MakeButton(this, "beepBtn", QStringLiteral("Beep"));
    auto* ClosePortBtn = MakeButton(this, "ClosePortBtn", QStringLiteral("关闭串口"));
    auto* RoomBuildingCodeTxt = MakeEdit(this, "RoomBuildingCodeTxt", "00");
    auto* RoomFloorCodeTxt = MakeEdit(this, "RoomFloorCodeTxt", "01");
    auto* RoomNoTxt = MakeEdit(this, "RoomNoTxt", "01");
    auto* CheckInDateTimeTxt = MakeEdit(this, "CheckInDateTimeTxt", {});
    auto* CheckOutDateTimeTxt = MakeEdit(this, "CheckOutDateTimeTxt", {});
    auto* IsCopyCheckBox = new QCheckBox(QStringLiteral("复制"), this);
    IsCopyCheckBox->setObjectName("IsCopyCheckBox");
    auto* WriteCardBtn = MakeButton(this, "WriteCardBtn", QStringLiteral("写卡"));
    HandNoTxt = MakeEdit(this, "HandNoTxt", {});
    auto* ReadCardBtn = MakeButton(this, "ReadCardBtn", QStringLiteral("读卡"));
    auto* EraseCardBtn = MakeButton(this, "EraseCardBtn", QStringLiteral("销卡"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(OpenPortBtn, 0, 1);
    layout->addWidget(beepBtn, 0, 3);
    layout->addWidget(ClosePortBtn, 0, 5);
    layout->addWidget(MakeBuddyLabel(this, "Label2", QStringLiteral("楼号:"), RoomBuildingCodeTxt), 1, 0);
    layout->addWidget(RoomBuildingCodeTxt, 1, 1);
    layout->addWidget(MakeBuddyLabel(this, "Label3", QStringLiteral("楼层:"), RoomFloorCodeTxt), 1, 2);
    layout->addWidget(RoomFloorCodeTxt, 1, 3);
    layout->addWidget(MakeBuddyLabel(this, "Label4", QStringLiteral("房号:"), RoomNoTxt), 1, 4);
    layout->addWidget(RoomNoTxt, 1, 5);
    layout->addWidget(MakeBuddyLabel(this, "Label7", QStringLiteral("起始时间："), CheckInDateTimeTxt), 2, 0);
    layout->addWidget(CheckInDateTimeTxt, 2, 1);
    layout->addWidget(MakeBuddyLabel(this, "Label8", QStringLiteral("到"), CheckOutDateTimeTxt), 2, 2);
    layout->addWidget(CheckOutDateTimeTxt, 2, 3);
    layout->addWidget(IsCopyCheckBox, 3, 1);
    layout->addWidget(WriteCardBtn, 3, 3);
    layout->addWidget(MakeBuddyLabel(this, "Label1", QStringLiteral("卡号"), HandNoTxt), 4, 0);
    layout->addWidget(HandNoTxt, 4, 1, 1, 2);
    layout->addWidget(ReadCardBtn, 4, 3);
    layout->addWidget(EraseCardBtn, 4, 5);

    // Focus follows this list, not the grid or the creation order, so a control added to the
    // dialog needs a place here too.
    QWidget* const tabOrder[] = {OpenPortBtn,  ClosePortBtn,       HandNoTxt,           RoomNoTxt, RoomFloorCodeTxt,
                                 RoomBuildingCodeTxt, ReadCardBtn, WriteCardBtn, EraseCardBtn, CheckInDateTimeTxt,
                                 CheckOutDateTimeTxt, beepBtn,      IsCopyCheckBox};
    // Each call links one neighbouring pair, so the loop starts at 1: 13 widgets take 12 calls,
    // made from front to back.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(OpenPortBtn, &QPushButton::clicked, this, &THandTestForm::OpenPortBtnClick);
    connect(ClosePortBtn, &QPushButton::clicked, this, &THandTestForm::ClosePortBtnClick);
    connect(beepBtn, &QPushButton::clicked, this, &THandTestForm::beepBtnClick);
    connect(ReadCardBtn, &QPushButton::clicked, this, &THandTestForm::ReadCardBtnClick);
    connect(WriteCardBtn, &QPushButton::clicked, this, &THandTestForm::WriteCardBtnClick);
    connect(EraseCardBtn, &QPushButton::clicked, this, &THandTestForm::EraseCardBtnClick);

    // FormCreate: a stay from an hour ago to two days ahead.
    const DateTime now = TimeSource.Now();
    // Both times come from one clock reading, so they lie 49 hours apart: 60 minutes back and 2 *
    // 1440 = 2880 minutes ahead.
    CheckInDateTimeTxt->setText(QString::fromStdString(now.AddMinutes(-60).ToString()));
    CheckOutDateTimeTxt->setText(QString::fromStdString(now.AddMinutes(2 * 1440).ToString()));

    // The size has to be set before the move, because rect() below reflects the current size: 599
    // by 394 gives a centre offset of (299, 196).
    setFixedSize(599, 394);
    // Without a primary screen the pointer is null and the dialog stays where the window system
    // puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void THandTestForm::OpenPortBtnClick()
{
    driver_.OpenPort();
}

void THandTestForm::ClosePortBtnClick()
{
    driver_.ClosePort();
}

void THandTestForm::beepBtnClick()
{
    driver_.Beep();
}

void THandTestForm::ReadCardBtnClick()
{
    // Starts empty, so a driver that leaves it untouched clears the field instead of leaving an
    // earlier tag's number on show.
    std::string handNo;
    driver_.ReadHand(handNo);
    HandNoTxt->setText(QString::fromStdString(handNo));
}

void THandTestForm::WriteCardBtnClick()
{
    // Needed only as the driver's out argument; the tag-number field keeps what it showed before.
    std::string handNo;
    driver_.IssueHand(handNo);
}

void THandTestForm::EraseCardBtnClick()
{
    std::string handNo;
    driver_.EraseHand(handNo);
}

void ShowHandTestDialog(TBaseHand* Driver, const Clock& TimeSource)
{
    // The form takes a reference, so a null driver has to be stopped before the dereference.
    if (!Driver)
        return;
    // exec() blocks until the dialog closes, so the driver and clock need to outlive only this
    // call.
    THandTestForm form(*Driver, TimeSource);
    form.exec();
}
