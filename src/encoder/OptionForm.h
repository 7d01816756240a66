#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class TOption;

// The door-lock option dialog: edits the data source, user name and
// password of the door-lock options. OK saves them and asks for a restart;
// Cancel, Esc and closing the window change nothing.
class TOptionForm : public QDialog {
    Q_OBJECT

public:
    explicit TOptionForm(TOption& options, QWidget* parent = nullptr);

private slots:
    void OKBtnClick();
    void CancelBtnClick();

private:
    void FormCreate();

    TOption& options_;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLineEdit* DataSourceNameTxt;
    QLineEdit* UserNameTxt;
    QLineEdit* PasswordTxt;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};
