/*
 * Builds a fixed-size modal dialog whose buttons each make one call on a member-card driver. The
 * card type box and the two edits are members because the slots share them: a read fills the card
 * number and password, and a write sends the card number back. Reading and writing take their
 * channel from the box at the moment of the click. Printing uses no field, only the password given
 * at construction and a fixed text.
 */
#include "kinds/member/MemberTestForm.h"

#include "kinds/member/BaseMember.h"
#include "ui/DialogParts.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {

// Serves both as the first entry of the box and as the text Channel() compares with; if the two
// differed, the hotel's card would go out as channel 11.
constexpr const char* HotelCard = "酒店会员卡";

} // namespace

TMemberTestForm::TMemberTestForm(TBaseMember& Driver, std::string TestCardPassword, QWidget* parent)
    : QDialog(parent), driver_(Driver), testCardPassword_(std::move(TestCardPassword))
{
    setObjectName("MemberTestForm");
    setWindowTitle(QStringLiteral("测试"));

    auto* OpenPortBtn = MakeButton(this, "OpenPortBtn", QStringLiteral("打开串口"));
    auto* beepBtn = MakeButton(this, "beepBtn", QStringLiteral("Beep"));
    auto* ClosePortBtn = MakeButton(this, "ClosePortBtn", QStringLiteral("关闭串口"));
    ChannelCmb = new QComboBox(this);
    ChannelCmb->setObjectName("ChannelCmb");
    // The operator may type a text that is neither entry; Channel() then yields 11.
    ChannelCmb->setEditable(true);
    ChannelCmb->addItems({QString::fromUtf8(HotelCard), QStringLiteral("Tarvo联盟卡")});
    ChannelCmb->setCurrentIndex(0);
    CardNoEdit = new QLineEdit(this);
    CardNoEdit->setObjectName("CardNoEdit");
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName("PasswordEdit");
    // Masks the display only: text set by a read is stored unchanged.
    PasswordEdit->setEchoMode(QLineEdit::Password);
    auto* ReadCardBtn = MakeButton(this, "ReadCardBtn", QStringLiteral("读卡"));
    auto* WriteCardBtn = MakeButton(this, "WriteCardBtn", QStringLiteral("写卡"));
    auto* PrintCardBtn = MakeButton(this, "PrintCardBtn", QStringLiteral("打印卡"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(OpenPortBtn, 0, 0);
    layout->addWidget(beepBtn, 0, 1);
    layout->addWidget(ClosePortBtn, 0, 2);
    layout->addWidget(MakeBuddyLabel(this, "Label3", QStringLiteral("类型"), ChannelCmb), 1, 0);
    layout->addWidget(ChannelCmb, 1, 1, 1, 2);
    layout->addWidget(MakeBuddyLabel(this, "Label1", QStringLiteral("卡号"), CardNoEdit), 2, 0);
    layout->addWidget(CardNoEdit, 2, 1, 1, 2);
    layout->addWidget(MakeBuddyLabel(this, "Label2", QStringLiteral("密码:"), PasswordEdit), 3, 0);
    layout->addWidget(PasswordEdit, 3, 1, 1, 2);
    layout->addWidget(ReadCardBtn, 4, 0);
    layout->addWidget(WriteCardBtn, 4, 1);
    layout->addWidget(PrintCardBtn, 4, 2);

    QWidget* const tabOrder[] = {OpenPortBtn,  ClosePortBtn, CardNoEdit, PasswordEdit, ReadCardBtn,
                                 WriteCardBtn, beepBtn,     ChannelCmb, PrintCardBtn};
    // Links neighbours pair by pair from front to back: 9 widgets take 8 calls.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(OpenPortBtn, &QPushButton::clicked, this, &TMemberTestForm::OpenPortBtnClick);
    connect(ClosePortBtn, &QPushButton::clicked, this, &TMemberTestForm::ClosePortBtnClick);
    connect(beepBtn, &QPushButton::clicked, this, &TMemberTestForm::beepBtnClick);
    connect(ReadCardBtn, &QPushButton::clicked, this, &TMemberTestForm::ReadCardBtnClick);
    connect(WriteCardBtn, &QPushButton::clicked, this, &TMemberTestForm::WriteCardBtnClick);
    connect(PrintCardBtn, &QPushButton::clicked, this, &TMemberTestForm::PrintCardBtnClick);

    // Fixed before centring, which uses the current size: 441 by 311 gives an offset of (220,
    // 155).
    setFixedSize(441, 311);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

std::int32_t TMemberTestForm::Channel() const
{
    // Compares the visible text, not the index, because the box is editable. The hotel entry gives
    // -1; the second entry, an empty box or the hotel text with an extra space gives 11.
    return ChannelCmb->currentText() == QString::fromUtf8(HotelCard) ? -1 : 11;
}

void TMemberTestForm::OpenPortBtnClick()
{
    driver_.OpenPort();
}

void TMemberTestForm::ClosePortBtnClick()
{
    driver_.ClosePort();
}

void TMemberTestForm::beepBtnClick()
{
    driver_.Beep();
}

void TMemberTestForm::ReadCardBtnClick()
{
    // All five start empty, as the driver's contract requires. Expiry date, guest name and score
    // are dropped after the call, and texts the driver leaves untouched clear the two fields.
    std::string cardNo, password, expireDate, guestName, score;
    driver_.ReadCard(false, cardNo, password, expireDate, guestName, score, Channel());
    CardNoEdit->setText(QString::fromStdString(cardNo));
    PasswordEdit->setText(QString::fromStdString(password));
}

void TMemberTestForm::WriteCardBtnClick()
{
    // The three texts after the card number go out empty; the password field takes no part in a
    // write.
    driver_.WriteCard(CardNoEdit->text().toStdString(), {}, {}, {}, Channel());
}

void TMemberTestForm::PrintCardBtnClick()
{
    driver_.PrintCard(testCardPassword_, PrintText);
}

void ShowMemberTestDialog(TBaseMember* Driver, const std::string& TestCardPassword)
{
    // Checked before the dereference below, as the form holds a reference.
    if (!Driver)
        return;
    TMemberTestForm form(*Driver, TestCardPassword);
    form.exec();
}
