/*
 * Asks for the administrator password in a modal dialog and tells the caller whether it was right.
 * The comparison itself is left to the options; the dialog only trims the text, passes it on and
 * stays open until the password matches or the operator cancels.
 */
#include "host/CheckPasswordForm.h"

#include "config/SysOption.h"
#include "host/MessageBox.h"
#include "host/OperatorText.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

// The options are held by const reference: checking changes nothing in them, and they must outlive
// the dialog.
TCheckPasswordForm::TCheckPasswordForm(const TSysOption& options, QWidget* owner)
    : QDialog(owner), options_(options)
{
    setObjectName("CheckPasswordForm");
    setWindowTitle("请输入管理员密码");
    QFont font("宋体");
    font.setPixelSize(12);
    setFont(font);

    auto* image = new QLabel(this);
    image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    auto* label = new QLabel("密码：", this);
    label->setObjectName("Label1");
    edtPswd = new QLineEdit(this);
    edtPswd->setObjectName("edtPswd");
    edtPswd->setEchoMode(QLineEdit::Password);
    label->setBuddy(edtPswd);
    btnOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "确定", this);
    btnOK->setObjectName("btnOK");
    // Lets Enter in the password field submit it.
    btnOK->setDefault(true);
    btnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "取消", this);
    btnCancel->setObjectName("btnCancel");

    auto* layout = new QGridLayout(this);
    layout->addWidget(image, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(label, 0, 1);
    layout->addWidget(edtPswd, 0, 2, 1, 2);
    layout->addWidget(btnOK, 1, 2);
    layout->addWidget(btnCancel, 1, 3);
    setFixedSize(306, 140);

    connect(btnOK, &QPushButton::clicked, this, &TCheckPasswordForm::btnOKClick);
    // Cancelling ends exec() with Rejected, which the caller sees as false.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    edtPswd->setFocus();
}

void TCheckPasswordForm::btnOKClick()
{
    // Trimmed and turned into UTF-8 just as the changing dialog does before it stores a password;
    // the two must stay alike.
    if (options_.CheckPassword(TrimBlanksAndControls(edtPswd->text()).toStdString())) {
        accept();
        return;
    }
    MessageBox::Show(this, "提示", "密码错误 ！", MessageIcon::Error);
    // The wrong text stays in the field, and the number of tries is not limited here.
    edtPswd->setFocus();
}

bool CheckAdminPassword(QWidget* owner, const TSysOption& options)
{
    TCheckPasswordForm form(options, owner);
    // Closing the window or pressing Escape also rejects, so only a matching password gives true.
    return form.exec() == QDialog::Accepted;
}
