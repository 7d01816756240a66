#pragma once

#include "request/InterfaceHost.h"

#include <QDialog>

struct InstallSettings;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The About box: product picture, the running kind's title, the version and
// the installation's copyright line and company name.
class TAboutForm : public QDialog {
    Q_OBJECT
public:
    TAboutForm(InterfaceKind kind, const InstallSettings& install, QWidget* owner = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;  // Escape does not close it

private:
    QLabel* Image1;
    QLabel* lblAppTitle;
    QLabel* lblVersion;
    QLabel* lblCopyright;
    QLabel* lblCompany;
    QPlainTextEdit* mmo;
    QPushButton* btnOK;
};

void ShowAbout(InterfaceKind kind, const InstallSettings& install);
