#pragma once

#include <QDialog>

class Clock;
class TBaseHand;
class QLineEdit;

// The operator's test dialog for the installed hand-tag driver: open and
// close its port, beep, issue, read and erase a tag. The room, time and
// copy controls are shown only; the buttons call the driver and look at no
// result; nothing is logged.
class THandTestForm final : public QDialog {
    Q_OBJECT

public:
    THandTestForm(TBaseHand& Driver, const Clock& TimeSource, QWidget* parent = nullptr);

private slots:
    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    void ReadCardBtnClick();
    void WriteCardBtnClick();
    void EraseCardBtnClick();

private:
    TBaseHand& driver_;
    QLineEdit* HandNoTxt;
};

// The main window's Test action of the hand-tag kind: the dialog, modal,
// freed when it closes. Does nothing while no hand-tag driver is installed.
void ShowHandTestDialog(TBaseHand* Driver, const Clock& TimeSource);
