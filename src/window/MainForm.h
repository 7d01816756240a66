#pragma once

#include "request/InterfaceHost.h"
#include "server/InterfaceService.h"

#include <QMainWindow>

#include <memory>

struct InstallSettings;
class QAction;
class QPlainTextEdit;
class QToolBar;
class RequestListener;

// The only top-level window of lockgate. Creating it starts the server
// (InterfaceService: the request listener on the running kind's port, and
// for the door lock the key-card link when Option.ini turns it on) and
// shows what the server tells in the memo, alerts in a message box;
// destroying it stops the server and waits for every connection thread. Closing it needs the administrator password,
// except when the process is asked to terminate.

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    TMainForm(InterfaceHost& host, const InstallSettings& install, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Closes the window without the password prompt, closing any dialog
    // that is open first (SIGTERM, SIGINT).
    void Terminate();

    const RequestListener* Listener() const { return server_ ? server_->Listener() : nullptr; }

signals:
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;  // FormCloseQuery

private slots:
    void OptionActionExecute();
    void TestActionExecute();
    void ChangePasswordActionExecute();
    void AboutActionExecute();
    void ExitActionExecute();

private:
    void Show(const OperatorMessage& message);
    QAction* MakeAction(const char* name, const QString& caption, QIcon icon, void (TMainForm::*slot)());

    InterfaceHost& host_;
    const InstallSettings& install_;
    bool terminating_ = false;

    QPlainTextEdit* InfoMemo;
    QToolBar* ToolBar;
    QAction* OptionAction;
    QAction* TestAction;
    QAction* ChangePasswordAction;
    QAction* AboutAction;
    QAction* ExitAction;
    std::unique_ptr<InterfaceService> server_;
};

// Sets the kind and the door-lock driver (when given), creates the main
// window, runs it until it closes, and frees it.
void RunInterfaceHost(InterfaceHost& host, TBaseDoorlock* driver, const InstallSettings& install,
                      InterfaceKind kind = InterfaceKind::Doorlock);
