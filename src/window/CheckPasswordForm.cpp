/*
 * Prompts for the administrator password and tells the caller whether it was right. btnOKClick
 * calls accept only when TSysOption::CheckPassword agrees, so CheckAdminPassword can read the
 * answer from the result of exec; Cancel, Escape and closing the window all give false.
 */
#include "window/CheckPasswordForm.h"

#include "config/SysOption.h"
#include "ui/DialogParts.h"
#include "ui/MessageBox.h"
#include "ui/OperatorText.h"

#include <QGridLayout>

TCheckPasswordForm::TCheckPasswordForm(const TSysOption& options, QWidget* owner)
    : QDialog(owner), options_(options)
{
    setObjectName("CheckPasswordForm");
    setWindowTitle("请输入管理员密码");
    UseDialogFont(this);
    auto* image = MakeDecoration(this, QStyle::SP_MessageBoxQuestion, 32);
    auto* label = MakeLabel(this, "Label1", "密码：");
    edtPswd = MakePasswordEdit(this, "edtPswd");
    label->setBuddy(edtPswd);
    std::tie(btnOK, btnCancel) = MakeOkCancelButtons(this);

    auto* layout = new QGridLayout(this);
    layout->addWidget(image, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(label, 0, 1);
    layout->addWidget(edtPswd, 0, 2, 1, 2);
    layout->addWidget(btnOK, 1, 2);
    layout->addWidget(btnCancel, 1, 3);
    setFixedSize(306, 140);

    connect(btnOK, &QPushButton::clicked, this, &TCheckPasswordForm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    edtPswd->setFocus();
}

void TCheckPasswordForm::btnOKClick()
{
    // Trimmed like a new password in TChangePasswordForm, so surrounding blanks matter in neither
    // place.
    if (options_.CheckPassword(TrimBlanksAndControls(edtPswd->text()).toStdString())) {
        accept();
        return;
    }
    MessageBox::Show(this, "提示", "密码错误 ！", MessageIcon::Error);
    // Clicking OK may have moved the focus to the button; this lets the operator retype at once.
    edtPswd->setFocus();
}

bool CheckAdminPassword(QWidget* owner, const TSysOption& options)
{
    TCheckPasswordForm form(options, owner);
    return form.exec() == QDialog::Accepted;
}
