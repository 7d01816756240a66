#pragma once

#include <QDialog>

class InterfaceHost;
class QCheckBox;
class QLineEdit;

// The operator's test dialog for the installed door-lock driver: open and
// close it, beep, write a test card, read and erase the card on the encoder.
// Every button calls the driver or the card issuing rules of the core; the
// outcomes go to the daily log, a read's number to CardNoTxt.
class TDoorlockTestForm final : public QDialog {
    Q_OBJECT

public:
    explicit TDoorlockTestForm(InterfaceHost& Host, QWidget* parent = nullptr);

private slots:
    void OpenPortBtnClick();
    void beepBtnClick();
    void ClosePortBtnClick();
    void WriteCardBtnClick();
    void ReadCardBtnClick();
    void EraseCardBtnClick();

private:
    void FormCreate();

    InterfaceHost& host_;
    QLineEdit* RoomBuildingCodeTxt;
    QLineEdit* RoomFloorCodeTxt;
    QLineEdit* RoomNoTxt;
    QLineEdit* CheckInDateTimeTxt;
    QLineEdit* CheckOutDateTimeTxt;
    QCheckBox* IsCopyCheckBox;
    QLineEdit* CardNoTxt;
};

// The main window's Test action: the dialog, modal, without an owner, freed
// when it closes. Does nothing while no door-lock driver is installed.
void ShowDoorlockTestDialog(InterfaceHost& Host);
