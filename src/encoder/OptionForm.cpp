/*
 * Fills three edits from the TOption it holds by reference and copies them back only on OK, which
 * then saves them to the file. Until then changes live in the widgets alone, so Cancel has nothing
 * to undo. The options object must outlive the dialog.
 */
#include "encoder/OptionForm.h"

#include "encoder/Option.h"
#include "ui/DialogParts.h"
#include "ui/MessageBox.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

TOptionForm::TOptionForm(TOption& options, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), options_(options)
{
    setObjectName(QStringLiteral("OptionForm"));
    setWindowTitle(QStringLiteral("KV门锁接口配置"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    Label2 = Named<QLabel>("Label2", QStringLiteral("数据源名称："));
    Label3 = Named<QLabel>("Label3", QStringLiteral("用户名："));
    Label4 = Named<QLabel>("Label4", QStringLiteral("口令："));
    DataSourceNameTxt = Named<QLineEdit>("DataSourceNameTxt");
    UserNameTxt = Named<QLineEdit>("UserNameTxt");
    PasswordTxt = MakePasswordEdit(nullptr, "PasswordTxt");
    Label2->setBuddy(DataSourceNameTxt);
    Label3->setBuddy(UserNameTxt);
    Label4->setBuddy(PasswordTxt);

    OKBtn = Named<QPushButton>("OKBtn", QStringLiteral("确定"));
    // Enter in one of the fields presses this button.
    OKBtn->setDefault(true);
    CancelBtn = Named<QPushButton>("CancelBtn", QStringLiteral("取消"));
    connect(OKBtn, &QPushButton::clicked, this, &TOptionForm::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TOptionForm::CancelBtnClick);

    auto* fields = new QGridLayout;
    fields->addWidget(Label2, 0, 0);
    fields->addWidget(DataSourceNameTxt, 0, 1);
    fields->addWidget(Label3, 1, 0);
    fields->addWidget(UserNameTxt, 1, 1);
    fields->addWidget(Label4, 2, 0);
    fields->addWidget(PasswordTxt, 2, 1);
    fields->setColumnMinimumWidth(1, 180);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    buttons->addStretch();
    // This layout is installed on the dialog, so adding the other two to it makes their widgets
    // the dialog's children, which are deleted with it.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // a fixed dialog border

    // Comes last because it writes into the edits created above.
    FormCreate();
}

void TOptionForm::FormCreate()
{
    DataSourceNameTxt->setText(QString::fromStdString(options_.DataSource));
    UserNameTxt->setText(QString::fromStdString(options_.UserName));
    // The current password is filled in too, so OK with the field untouched saves the same
    // password again rather than an empty one.
    PasswordTxt->setText(QString::fromStdString(options_.Password));
}

void TOptionForm::OKBtnClick()
{
    // The members are set before Save, which takes its values from them.
    options_.DataSource = DataSourceNameTxt->text().toStdString();
    options_.UserName = UserNameTxt->text().toStdString();
    options_.Password = PasswordTxt->text().toStdString();
    try {
        options_.Save();
        MessageBox::Show(this, QStringLiteral("提示"), QStringLiteral("请重新启动程序,以启用设置的参数！"),
                         MessageIcon::Information);
    } catch (const std::exception& e) {
        // The options keep the new values: the driver uses them at its next Open.
        MessageBox::Show(this, QGuiApplication::applicationDisplayName(), QString::fromStdString(e.what()),
                         MessageIcon::Error);
    }
    // Reached after a failed save as well: the dialog closes as accepted whether or not the file
    // was written.
    accept();
}

void TOptionForm::CancelBtnClick()
{
    reject();
}
