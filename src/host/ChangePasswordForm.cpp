/*
 * Asks for a new administrator password twice in a modal dialog and hands it to the options to
 * store. Only a successful save closes the dialog as accepted; after a mismatch or a failed save
 * it stays open for another try. ChangeAdminPassword is the entry point and reports no result,
 * since the dialog has already told the operator.
 */
#include "host/ChangePasswordForm.h"

#include "config/IniFile.h"
#include "config/SysOption.h"
#include "host/MessageBox.h"
#include "host/OperatorText.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

TChangePasswordForm::TChangePasswordForm(TSysOption& options, QWidget* owner) : QDialog(owner), options_(options)
{
    setObjectName("ChangePasswordForm");
    setWindowTitle("更改管理员密码");
    QFont font("宋体");
    font.setPixelSize(12);
    setFont(font);

    // The widgets made with this dialog as parent are deleted by it, so the plain pointers are
    // never freed by hand.
    auto* image = new QLabel(this);
    image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    auto* label1 = new QLabel("新密码：", this);
    label1->setObjectName("Label1");
    auto* label2 = new QLabel("新密码确认：", this);
    label2->setObjectName("Label2");
    edtPswd = new QLineEdit(this);
    edtPswd->setObjectName("edtPswd");
    edtPswd->setEchoMode(QLineEdit::Password);
    edtConfirmPswd = new QLineEdit(this);
    edtConfirmPswd->setObjectName("edtConfirmPswd");
    edtConfirmPswd->setEchoMode(QLineEdit::Password);
    label1->setBuddy(edtPswd);
    label2->setBuddy(edtConfirmPswd);
    btnOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "确定", this);
    btnOK->setObjectName("btnOK");
    // Enter pressed in either field acts as a click on this button.
    btnOK->setDefault(true);
    btnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "取消", this);
    btnCancel->setObjectName("btnCancel");

    auto* layout = new QGridLayout(this);
    layout->addWidget(image, 0, 0, 3, 1, Qt::AlignTop);
    layout->addWidget(label1, 0, 1);
    layout->addWidget(edtPswd, 0, 2, 1, 2);
    layout->addWidget(label2, 1, 1);
    layout->addWidget(edtConfirmPswd, 1, 2, 1, 2);
    layout->addWidget(btnOK, 2, 2);
    layout->addWidget(btnCancel, 2, 3);
    setFixedSize(346, 163);
    setTabOrder(edtPswd, edtConfirmPswd);

    connect(btnOK, &QPushButton::clicked, this, &TChangePasswordForm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    edtPswd->setFocus();
}

void TChangePasswordForm::btnOKClick()
{
    // Both entries are trimmed before they are compared, so "abc " and "abc" agree. The password
    // check trims its input with the same function; changing only one of the two could make a
    // stored password impossible to enter.
    const QString password = TrimBlanksAndControls(edtPswd->text());
    if (password != TrimBlanksAndControls(edtConfirmPswd->text())) {
        MessageBox::Show(this, "提示", "您两次输入的密码不一致，请重新输入！", MessageIcon::Error);
        return;
    }
    try {
        // toStdString gives UTF-8, the same form in which the checking dialog passes its text.
        options_.ChangePassword(password.toStdString());
    } catch (const IniWriteError& e) {
        // The new password is in effect for this run, but not saved.
        MessageBox::Show(this, QGuiApplication::applicationDisplayName(), QString::fromStdString(e.what()),
                         MessageIcon::Error);
        // Leaves without accept(), so the operator can press the button again to retry the save.
        return;
    }
    MessageBox::Show(this, "提示", "管理员密码更改成功！", MessageIcon::Information);
    // Comes after the message, which has this dialog as its owner and needs it still on screen.
    accept();
}

void ChangeAdminPassword(QWidget* owner, TSysOption& options)
{
    TChangePasswordForm form(options, owner);
    // Blocks until the dialog closes, so the form can live on the stack and its reference to the
    // options stays good.
    form.exec();
}
