#pragma once

#include "host/InterfaceHost.h"

#include <QMainWindow>

#include <cstdint>
#include <memory>
#include <system_error>

struct InstallSettings;
class QAction;
class QPlainTextEdit;
class QToolBar;
class RequestListener;
class FiasDoorlockKeys;
class FiasLinkService;

// The only top-level window of lockgate. Creating it starts the request
// listener on the running kind's port, and for the door lock the key-card
// link when Option.ini turns it on; destroying it stops both and waits for
// every connection thread. Closing it needs the administrator password,
// except when the process is asked to terminate.

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    TMainForm(InterfaceHost& host, const InstallSettings& install, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Closes the window without the password prompt, closing any dialog
    // that is open first (SIGTERM, SIGINT).
    void Terminate();

    const RequestListener* Listener() const { return TCPServer.get(); }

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
    void StartServer();
    // The memo, the log and a message box say why the listener is not
    // listening.
    void ReportListenerNotStarted(const std::system_error& error, std::int32_t port);
    void StopServer();
    void StartKeyCardLink();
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
    std::unique_ptr<RequestListener> TCPServer;
    std::unique_ptr<FiasDoorlockKeys> FiasKeys;
    std::unique_ptr<FiasLinkService> FiasLink;
};

// Sets the kind and the door-lock driver (when given), creates the main
// window, runs it until it closes, and frees it.
void RunInterfaceHost(InterfaceHost& host, TBaseDoorlock* driver, const InstallSettings& install,
                      InterfaceKind kind = InterfaceKind::Doorlock);
