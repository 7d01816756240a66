/*
 * Builds a window for trying a card encoder library and passes each click on to it. The
 * constructor lays out four groups and leaves three of them disabled until Connect succeeds once.
 * A click handler begins its operation through Library(), makes any further calls of that click on
 * library_ directly, and the card handlers end in ShowErrorStatus, which asks the library how it
 * went. Text crosses the border through ToLibrary and FromLibrary, so the widgets hold Unicode and
 * the library sees GBK.
 */
#include "probe/IfprobeForm.h"

#include "common/Gbk.h"
#include "ui/DialogParts.h"
#include "ui/MessageBox.h"
#include "ui/OperatorText.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QScreen>
#include <QStyle>
#include <QTimeEdit>

#include <string>

namespace {

// Texts towards the library are GBK; texts from it are GBK too.
std::string ToLibrary(const QString& text)
{
    // toStdString gives UTF-8, which is the form the conversion starts from.
    return Utf8ToGbk(text.toStdString());
}

QString FromLibrary(const std::string& text)
{
    return QString::fromStdString(GbkToUtf8(text));
}

// The library's form of a stay's begin or end: "yyyy-mm-dd hh:nn", the
// date from the date picker and the hour and minute from the time picker.
std::string StayTime(const QDateEdit* date, const QTimeEdit* time)
{
    // Only hour and minute are taken: 5 March 2024 with 14:05:30 in the time picker gives
    // "2024-03-05 14:05". The pickers' display formats play no part here. The result is plain
    // ASCII punctuation around the numbers, so it is passed on without ToLibrary.
    return (date->date().toString(QStringLiteral("yyyy-MM-dd")) + time->time().toString(QStringLiteral(" HH:mm")))
        .toStdString();
}

// Text comes before caption here, the reverse of MessageBox::Show, so take care when changing a
// call from one to the other.
void Message(QWidget* owner, const QString& text, const QString& caption)
{
    MessageBox::Show(owner, caption, text, MessageIcon::None);
}

// The hourglass while the library connects; the normal cursor again
// however the call ends.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. That is why the
    // class cannot be copied: a copy would restore a second time.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

QDateEdit* MakeDatePicker(const char* name)
{
    auto* picker = Named<QDateEdit>(name);
    // The format affects the display only; StayTime writes the date for the library in its own
    // format.
    picker->setDisplayFormat(QStringLiteral("yyyy年M月d日"));  // the long date form
    picker->setCalendarPopup(true);
    return picker;
}

QTimeEdit* MakeTimePicker(const char* name)
{
    auto* picker = Named<QTimeEdit>(name);
    // The seconds are shown and can be edited, but StayTime leaves them out.
    picker->setDisplayFormat(QStringLiteral("H:mm:ss"));
    return picker;
}

QLineEdit* MakeReadOnlyEdit(const char* name)
{
    auto* edit = Named<QLineEdit>(name);
    edit->setReadOnly(true);
    return edit;
}

// One "label: field" row of a group's grid.
void AddRow(QGridLayout* grid, QLabel* label, QWidget* field, QWidget* second = nullptr)
{
    // An empty QGridLayout already counts one row, so the first call fills row 1, the next row 2,
    // and row 0 stays empty. Rows appear in the order of the calls.
    const int row = grid->rowCount();
    label->setBuddy(field);
    grid->addWidget(label, row, 0);
    if (second) {
        grid->addWidget(field, row, 1);
        grid->addWidget(second, row, 2);
    } else {
        // A single field spans columns 1 and 2, which keeps its right edge in line with rows that
        // hold two fields.
        grid->addWidget(field, row, 1, 1, 2);
    }
}

} // namespace

// Creates the widgets, lays them out, sets the starting state and connects the buttons, in that
// order. The layouts make the widgets they hold children of the group box or window they are
// installed on, so Qt deletes them with the form. The library is only referred to and is not
// called here.
TIfprobeForm::TIfprobeForm(EncoderLibrary& library, QWidget* parent) : QWidget(parent), library_(library)
{
    setObjectName(QStringLiteral("IfprobeForm"));
    setWindowTitle(QStringLiteral("智能门锁接口测试"));

    // 登录
    GroupBox1 = Named<QGroupBox>("GroupBox1", QStringLiteral("登录"));
    Label12 = Named<QLabel>("Label12", QStringLiteral("数据服务器名称"));
    txtServerName = Named<QLineEdit>("txtServerName");
    Label4 = Named<QLabel>("Label4", QStringLiteral("锁管系统登录用户名"));
    txtUserName = Named<QLineEdit>("txtUserName", QStringLiteral("6"));
    Label5 = Named<QLabel>("Label5", QStringLiteral("锁管系统登录密码"));
    txtPassword = MakePasswordEdit(nullptr, "txtPassword");
    btnConnect = Named<QPushButton>("btnConnect", QStringLiteral("连接(&R)"));
    Button1 = Named<QPushButton>("Button1", QStringLiteral("网络连接(&N)"));
    auto* login = new QGridLayout(GroupBox1);
    AddRow(login, Label12, txtServerName);
    AddRow(login, Label4, txtUserName);
    AddRow(login, Label5, txtPassword);
    auto* connectRow = new QHBoxLayout;
    // The stretch before the buttons pushes them to the right edge.
    connectRow->addStretch();
    connectRow->addWidget(btnConnect);
    connectRow->addWidget(Button1);
    // The button row spans all three columns that AddRow uses, so the width of the buttons does
    // not widen the label column.
    login->addLayout(connectRow, login->rowCount(), 0, 1, 3);

    // 制卡操作
    EncodeGroupBox = Named<QGroupBox>("EncodeGroupBox", QStringLiteral("制卡操作"));
    Label1 = Named<QLabel>("Label1", QStringLiteral("房号"));
    txtRoomToBeEncoded = Named<QLineEdit>("txtRoomToBeEncoded");
    Label6 = Named<QLabel>("Label6", QStringLiteral("入住时间"));
    dateCheckin = MakeDatePicker("dateCheckin");
    timeCheckin = MakeTimePicker("timeCheckin");
    Label7 = Named<QLabel>("Label7", QStringLiteral("退房时间"));
    dateCheckout = MakeDatePicker("dateCheckout");
    timeCheckout = MakeTimePicker("timeCheckout");
    btnCheckInNew = Named<QPushButton>("btnCheckInNew", style()->standardIcon(QStyle::SP_DialogApplyButton),
                                       QStringLiteral("入住(&N)"));
    btnCheckInNew->setToolTip(QStringLiteral("仅对客房数据库作挂失操作,后续所制卡挂失之前已发卡"));
    btnCopyCard = Named<QPushButton>("btnCopyCard", QStringLiteral("续住(&P)"));
    cbMandatoryCancel = Named<QCheckBox>("cbMandatoryCancel", QStringLiteral("强制销卡"));
    btnCancelCard = Named<QPushButton>("btnCancelCard", QStringLiteral("销卡(&E)"));
    btnCancelCard->setToolTip(QStringLiteral("注销已发房卡且记录到数据库,若MandatoryCancel为True则强行注销卡"));
    auto* encode = new QGridLayout(EncodeGroupBox);
    AddRow(encode, Label1, txtRoomToBeEncoded);
    AddRow(encode, Label6, dateCheckin, timeCheckin);
    AddRow(encode, Label7, dateCheckout, timeCheckout);
    auto* cardRow = new QHBoxLayout;
    cardRow->addWidget(btnCheckInNew);
    cardRow->addWidget(btnCopyCard);
    // The stretch in the middle separates the two buttons that write cards from the cancel button
    // and its check box.
    cardRow->addStretch();
    cardRow->addWidget(cbMandatoryCancel);
    cardRow->addWidget(btnCancelCard);
    encode->addLayout(cardRow, encode->rowCount(), 0, 1, 3);

    // 返回信息
    RetGroupBox = Named<QGroupBox>("RetGroupBox", QStringLiteral("返回信息"));
    Label3 = Named<QLabel>("Label3", QStringLiteral("返回值"));
    returnValue = MakeReadOnlyEdit("returnValue");
    Label2 = Named<QLabel>("Label2", QStringLiteral("错误信息"));
    returnStr = MakeReadOnlyEdit("returnStr");
    auto* status = new QGridLayout(RetGroupBox);
    AddRow(status, Label3, returnValue);
    AddRow(status, Label2, returnStr);

    // 读卡操作
    ReadCardGroupBox = Named<QGroupBox>("ReadCardGroupBox", QStringLiteral("读卡操作"));
    Label8 = Named<QLabel>("Label8", QStringLiteral("房号"));
    txtRoomNameRead = Named<QLineEdit>("txtRoomNameRead");
    Label10 = Named<QLabel>("Label10", QStringLiteral("卡号"));
    txtCardSNr = Named<QLineEdit>("txtCardSNr");
    Label9 = Named<QLabel>("Label9", QStringLiteral("入住时间"));
    txtCheckInDatetime = Named<QLineEdit>("txtCheckInDatetime");
    Label11 = Named<QLabel>("Label11", QStringLiteral("退房时间"));
    txtCheckOutDatetime = Named<QLineEdit>("txtCheckOutDatetime");
    btnReadCard = Named<QPushButton>("btnReadCard", QStringLiteral("读卡"));
    auto* read = new QGridLayout(ReadCardGroupBox);
    AddRow(read, Label8, txtRoomNameRead);
    AddRow(read, Label10, txtCardSNr);
    AddRow(read, Label9, txtCheckInDatetime);
    AddRow(read, Label11, txtCheckOutDatetime);
    read->addWidget(btnReadCard, read->rowCount(), 2, Qt::AlignRight);

    btnDllVersion = Named<QPushButton>("btnDllVersion", QStringLiteral("版本(&V)"));
    BitBtn1 = Named<QPushButton>("BitBtn1", style()->standardIcon(QStyle::SP_DialogCloseButton),
                                 QStringLiteral("关闭(&C)"));

    // Login top left, card writing below it; status top right, reading
    // below it; version and close along the bottom right.
    auto* layout = new QGridLayout(this);
    layout->addWidget(GroupBox1, 0, 0);
    // Spans rows 1 and 2, so the group stands beside both the card reading group and the bottom
    // buttons.
    layout->addWidget(EncodeGroupBox, 1, 0, 2, 1);
    layout->addWidget(RetGroupBox, 0, 1);
    layout->addWidget(ReadCardGroupBox, 1, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnDllVersion);
    bottom->addWidget(BitBtn1);
    layout->addLayout(bottom, 2, 1, Qt::AlignBottom);

    // Disabling a group box disables everything inside it, so no card button can be clicked before
    // a connection. The version and close buttons lie outside the groups and work from the start.
    EncodeGroupBox->setEnabled(false);
    RetGroupBox->setEnabled(false);
    ReadCardGroupBox->setEnabled(false);

    connect(btnConnect, &QPushButton::clicked, this, &TIfprobeForm::btnConnectClick);
    connect(Button1, &QPushButton::clicked, this, &TIfprobeForm::Button1Click);
    connect(btnCheckInNew, &QPushButton::clicked, this, &TIfprobeForm::btnCheckInNewClick);
    connect(btnCopyCard, &QPushButton::clicked, this, &TIfprobeForm::btnCopyCardClick);
    connect(btnCancelCard, &QPushButton::clicked, this, &TIfprobeForm::btnCancelCardClick);
    connect(btnReadCard, &QPushButton::clicked, this, &TIfprobeForm::btnReadCardClick);
    connect(btnDllVersion, &QPushButton::clicked, this, &TIfprobeForm::btnDllVersionClick);
    connect(BitBtn1, &QPushButton::clicked, this, &QWidget::close);

    // The window needs its final size before it can be centred. For an 800 by 600 window on an
    // available area of 1920 by 1040 at the origin, the centres are (959, 519) and (399, 299), so
    // it moves to (560, 220).
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Must come after the pickers are created, since it sets their values.
    FormCreate();
}

void TIfprobeForm::FormCreate()
{
    // A new stay defaults to now until the same time tomorrow.
    const QDateTime now = QDateTime::currentDateTime();
    dateCheckin->setDate(now.date());
    timeCheckin->setTime(now.time());
    // addDays carries over month and year ends: a stay begun on 31 January ends on 1 February.
    dateCheckout->setDate(now.addDays(1).date());
    timeCheckout->setTime(now.time());
}

void TIfprobeForm::btnConnectClick()
{
    Connect(0, QString());  // a local connection names no server
}

void TIfprobeForm::Button1Click()
{
    Connect(1, txtServerName->text());
}

// Shared by both connect buttons, which differ in the connection type and the server name. An
// empty user name stops the attempt before the library is touched; the server name and password
// are passed on unchecked.
void TIfprobeForm::Connect(std::int32_t connectionType, const QString& serverName)
{
    if (txtUserName->text().isEmpty()) {
        Message(this, QStringLiteral("请输入门锁管理系统用户名"), QStringLiteral("错误"));
        return;
    }
    // Declared outside the block so that the result outlives the wait cursor. The block ends
    // before a message box opens, which therefore shows the normal cursor.
    bool connected = false;
    {
        WaitCursor wait;
        // Begins the operation and sets the connection type first; SetConfiguration then follows
        // on library_ within the same operation. Its nonzero result counts as connected.
        Library().ConnectionType(connectionType);
        connected = library_.SetConfiguration(ToLibrary(serverName), ToLibrary(txtUserName->text()),
                                              ToLibrary(txtPassword->text())) != 0;
    }
    // Once connected the groups stay enabled, also after a later failure.
    if (connected) {
        EncodeGroupBox->setEnabled(true);
        RetGroupBox->setEnabled(true);
        ReadCardGroupBox->setEnabled(true);
        Message(this, QStringLiteral("数据库连接成功"), QStringLiteral("提示"));
    } else {
        Message(this, QStringLiteral("连接数据库失败"), QStringLiteral("错误"));
    }
}

// Calling this twice in one click would begin a second operation in the middle of the first, so
// later steps, ShowErrorStatus among them, use library_ instead.
EncoderLibrary& TIfprobeForm::Library()
{
    library_.BeginOperation();
    return library_;
}

bool TIfprobeForm::RoomEntered()
{
    // Only an empty field is refused; a room of blanks alone passes.
    if (!txtRoomToBeEncoded->text().isEmpty())
        return true;
    Message(this, QStringLiteral("未输入房号"), QStringLiteral("提示"));
    return false;
}

// Writes a card for the room as typed, for the stay of the four pickers.
void TIfprobeForm::EncodeStay()
{
    // The caller must already have begun the operation, as this uses library_ directly. The result
    // of EncodeCard is not looked at here; the caller's ShowErrorStatus fetches the outcome from
    // the library.
    const std::string begin = StayTime(dateCheckin, timeCheckin);
    const std::string end = StayTime(dateCheckout, timeCheckout);
    library_.EncodeCard(ToLibrary(txtRoomToBeEncoded->text()), begin, end, "", "");
}

// Writes the card only if the renewal succeeded, so a refused room leads to no card. The status is
// shown in both cases and then tells of the step that came last.
void TIfprobeForm::btnCheckInNewClick()
{
    if (!RoomEntered())
        return;
    // The library looks the room up by its number without blanks; cards
    // written from now on make the room's earlier cards invalid.
    if (Library().RenewGuestInfo(ToLibrary(TrimBlanksAndControls(txtRoomToBeEncoded->text()))))
        EncodeStay();
    ShowErrorStatus();
}

void TIfprobeForm::btnCopyCardClick()
{
    if (!RoomEntered())
        return;
    // Called only to begin the operation; the reference it returns is not needed, since EncodeStay
    // works on library_.
    Library();
    EncodeStay();  // the room's earlier cards stay valid
    ShowErrorStatus();
}

// Needs no room number, so RoomEntered is not asked. The check box reaches the library as 1 or 0.
void TIfprobeForm::btnCancelCardClick()
{
    Library().CancelCard(cbMandatoryCancel->isChecked() ? 1 : 0);
    ShowErrorStatus();
}

void TIfprobeForm::btnReadCardClick()
{
    repaint();  // up to date while the library works
    // Cleared before the read, so that a failed one does not leave the previous card's data on
    // show.
    txtRoomNameRead->clear();
    txtCheckInDatetime->clear();
    txtCheckOutDatetime->clear();
    txtCardSNr->clear();
    std::string room, checkIn, checkOut, serial;
    std::int32_t cardState = 0;
    if (Library().ReadCard(room, checkIn, checkOut, cardState)) {
        // The serial comes from a second call, and the fields are filled only when both succeed. A
        // card that was read but gave no serial leaves all four empty, and the status tells why.
        if (library_.GetCardSnrAfterEncode(serial)) {
            txtRoomNameRead->setText(FromLibrary(room));
            txtCheckInDatetime->setText(FromLibrary(checkIn));
            txtCheckOutDatetime->setText(FromLibrary(checkOut));
            txtCardSNr->setText(FromLibrary(serial));
        }
    }
    ShowErrorStatus();
}

// Shows the version in a message box and leaves the status fields as the last card operation set
// them.
void TIfprobeForm::btnDllVersionClick()
{
    std::string version;
    Library().GetDllVersion(version);
    Message(this, FromLibrary(version), QStringLiteral("DLL版本"));
}

// Asks the library for the code and text of its last outcome, so it must follow the calls it
// reports on, with no new operation begun in between. With code 0 the library's own text is
// ignored for a fixed success message; any other code shows the library's text, converted from
// GBK.
void TIfprobeForm::ShowErrorStatus()
{
    std::int32_t code = 0;
    std::string message;
    library_.GetErrorStatus(code, message);
    const QString text = code == 0 ? QStringLiteral("操作成功") : FromLibrary(message);
    // A long message shows its beginning; the tooltip holds all of it.
    returnStr->setText(text);
    returnStr->setCursorPosition(0);
    returnStr->setToolTip(text);
    returnValue->setText(QString::number(code));
}
