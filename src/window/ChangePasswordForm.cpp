/*
 * Asks for a new administrator password and hands it to TSysOption. btnOKClick first compares the
 * two entries and then asks TSysOption::PasswordProblem; a failure at either step shows a message
 * and leaves the form open for another try. The form is accepted only after ChangePassword has
 * returned without throwing. ChangeAdminPassword does not pass the outcome on, as the form has
 * already told the operator.
 */
#include "window/ChangePasswordForm.h"

#include "config/IniFile.h"
#include "config/SysOption.h"
#include "ui/DialogParts.h"
#include "ui/MessageBox.h"
#include "ui/OperatorText.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>

// The options are held by reference and must outlive the form.
TChangePasswordForm::TChangePasswordForm(TSysOption& options, QWidget* owner) : QDialog(owner), options_(options)
{
    setObjectName("ChangePasswordForm");
    setWindowTitle("更改管理员密码");
    UseDialogFont(this);
    auto* image = MakeDecoration(this, QStyle::SP_MessageBoxWarning, 48);
    auto* label1 = MakeLabel(this, "Label1", "新密码：");
    auto* label2 = MakeLabel(this, "Label2", "新密码确认：");
    edtPswd = MakePasswordEdit(this, "edtPswd");
    edtConfirmPswd = MakePasswordEdit(this, "edtConfirmPswd");
    label1->setBuddy(edtPswd);
    label2->setBuddy(edtConfirmPswd);
    std::tie(btnOK, btnCancel) = MakeOkCancelButtons(this);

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
    // Both entries are trimmed before the comparison, so "abc " and "abc" count as equal and "abc"
    // is what gets stored. TCheckPasswordForm trims its entry with the same function; the two must
    // stay alike, or a new password might not be accepted there.
    const QString password = TrimBlanksAndControls(edtPswd->text());
    if (password != TrimBlanksAndControls(edtConfirmPswd->text())) {
        MessageBox::Show(this, "提示", "您两次输入的密码不一致，请重新输入！", MessageIcon::Error);
        return;
    }
    // An empty text means that the password is acceptable.
    if (const std::string problem = TSysOption::PasswordProblem(password.toStdString()); !problem.empty()) {
        MessageBox::Show(this, "提示", QString::fromStdString(problem), MessageIcon::Error);
        return;
    }
    try {
        options_.ChangePassword(password.toStdString());
    } catch (const IniWriteError& e) {
        // The new password is in effect for this run, but not saved.
        MessageBox::Show(this, QGuiApplication::applicationDisplayName(), QString::fromStdString(e.what()),
                         MessageIcon::Error);
        // The form stays open with both entries, so pressing OK again repeats the attempt to save.
        return;
    }
    MessageBox::Show(this, "提示", "管理员密码更改成功！", MessageIcon::Information);
    accept();
}

void ChangeAdminPassword(QWidget* owner, TSysOption& options)
{
    TChangePasswordForm form(options, owner);
    form.exec();
}
