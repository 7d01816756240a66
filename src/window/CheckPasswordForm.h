#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class TSysOption;

// The administrator password prompt. OK closes it only when the password
// matches; otherwise it says so and stays open with the entry kept.
class TCheckPasswordForm : public QDialog {
    Q_OBJECT
public:
    TCheckPasswordForm(const TSysOption& options, QWidget* owner);

private slots:
    void btnOKClick();

private:
    const TSysOption& options_;
    QLineEdit* edtPswd;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

// Shows the prompt modally; true exactly when the right password was given.
bool CheckAdminPassword(QWidget* owner, const TSysOption& options);
