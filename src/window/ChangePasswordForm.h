#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class TSysOption;

// Sets a new administrator password, entered twice. The new password takes
// effect at once and is saved (hashed) with all system options.
class TChangePasswordForm : public QDialog {
    Q_OBJECT
public:
    TChangePasswordForm(TSysOption& options, QWidget* owner);

private slots:
    void btnOKClick();

private:
    TSysOption& options_;
    QLineEdit* edtPswd;
    QLineEdit* edtConfirmPswd;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

void ChangeAdminPassword(QWidget* owner, TSysOption& options);
