#pragma once

#include "encoder/EncoderLibrary.h"

#include <QWidget>

#include <cstdint>

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;

// ifprobe's one window: the installer tries the encoder library by hand.
// Every button calls the library directly, on the UI thread, and shows what
// it answered; the window keeps nothing between clicks but its controls.
class TIfprobeForm : public QWidget {
    Q_OBJECT
public:
    // The library must outlive the window.
    explicit TIfprobeForm(EncoderLibrary& library, QWidget* parent = nullptr);

private slots:
    void btnConnectClick();
    void Button1Click();
    void btnCheckInNewClick();
    void btnCopyCardClick();
    void btnCancelCardClick();
    void btnReadCardClick();
    void btnDllVersionClick();

private:
    // Each button is one operation: a library in a host process that failed
    // gets its host back first.
    EncoderLibrary& Library();
    void FormCreate();
    void Connect(std::int32_t connectionType, const QString& serverName);
    bool RoomEntered();
    void EncodeStay();
    void ShowErrorStatus();

    EncoderLibrary& library_;
    QGroupBox* GroupBox1;
    QLabel* Label12;
    QLineEdit* txtServerName;
    QLabel* Label4;
    QLineEdit* txtUserName;
    QLabel* Label5;
    QLineEdit* txtPassword;
    QPushButton* btnConnect;
    QPushButton* Button1;

    QGroupBox* EncodeGroupBox;
    QLabel* Label1;
    QLineEdit* txtRoomToBeEncoded;
    QLabel* Label6;
    QDateEdit* dateCheckin;
    QTimeEdit* timeCheckin;
    QLabel* Label7;
    QDateEdit* dateCheckout;
    QTimeEdit* timeCheckout;
    QPushButton* btnCheckInNew;
    QPushButton* btnCopyCard;
    QCheckBox* cbMandatoryCancel;
    QPushButton* btnCancelCard;

    QGroupBox* RetGroupBox;
    QLabel* Label3;
    QLineEdit* returnValue;
    QLabel* Label2;
    QLineEdit* returnStr;

    QGroupBox* ReadCardGroupBox;
    QLabel* Label8;
    QLineEdit* txtRoomNameRead;
    QLabel* Label10;
    QLineEdit* txtCardSNr;
    QLabel* Label9;
    QLineEdit* txtCheckInDatetime;
    QLabel* Label11;
    QLineEdit* txtCheckOutDatetime;
    QPushButton* btnReadCard;

    QPushButton* btnDllVersion;
    QPushButton* BitBtn1;
};
