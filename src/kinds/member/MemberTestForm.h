#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

class TBaseMember;
class QComboBox;
class QLineEdit;

// The operator's test dialog for the installed member-card driver: open and
// close its port, beep, read and write a card and print on one. The buttons
// call the driver and look at no result; nothing is logged.
class TMemberTestForm final : public QDialog {
    Q_OBJECT

public:
    // TestCardPassword: the installation's card password for the print test.
    TMemberTestForm(TBaseMember& Driver, std::string TestCardPassword, QWidget* parent = nullptr);

    // The text printed by the print test.
    static constexpr const char* PrintText = "\r\n当前消费:100\r\n卡内余额:300";

private slots:
    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    void ReadCardBtnClick();
    void WriteCardBtnClick();
    void PrintCardBtnClick();

private:
    // -1 for the hotel's own member card, 11 for anything else.
    std::int32_t Channel() const;

    TBaseMember& driver_;
    const std::string testCardPassword_;
    QComboBox* ChannelCmb;
    QLineEdit* CardNoEdit;
    QLineEdit* PasswordEdit;
};

// The main window's Test action of the member-card kind: the dialog, modal,
// freed when it closes. Does nothing while no member-card driver is
// installed.
void ShowMemberTestDialog(TBaseMember* Driver, const std::string& TestCardPassword);
