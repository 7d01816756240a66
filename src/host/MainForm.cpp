/*
 * Builds the main window for one interface kind, runs the request listener behind it and takes
 * both down in order. The constructor creates the actions and the memo first, because StartServer
 * already writes to the memo. The listener and the key-card link call back through lambdas that
 * capture the window, so StopServer has to end them before its members go. RunInterfaceHost sets
 * the kind before it builds the window, then waits in a local event loop until an accepted close
 * emits Closed.
 */
#include "host/MainForm.h"

#include "config/IniFile.h"
#include "config/InstallSettings.h"
#include "doorlock/CardIssuer.h"
#include "fias/FiasDoorlockKeys.h"
#include "fias/FiasLinkService.h"
#include "fias/FiasSettings.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "host/AboutForm.h"
#include "host/ChangePasswordForm.h"
#include "host/CheckPasswordForm.h"
#include "host/KindDescriptor.h"
#include "ui/MessageBox.h"
#include "host/RequestListener.h"
#include "host/TerminationSignals.h"
#include "host/TraceMonitor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include <asio/error.hpp>
#include <asio/ip/address.hpp>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace {
// The length is passed along because a string_view need not end in a NUL.
QString FromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A tool-bar button's tooltip: the action's caption without its accelerator
// "(&X)" and without a trailing "...".
QString ToolTipOf(QString caption)
{
    // The dot stands for any one character: "选项(&O)..." first becomes "选项..." and then, with the
    // dots cut, "选项".
    caption.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    if (caption.endsWith(QStringLiteral("...")))
        caption.chop(3);
    return caption;
}

// Accepts IPv4 and IPv6 literals, not host names. The error_code overload keeps a bad text from
// throwing. An empty text also fails, so a caller for which empty is a legal setting has to test
// for that first.
bool IsIpAddress(const std::string& text)
{
    std::error_code ec;
    asio::ip::make_address(text, ec);
    return !ec;
}

QString ListenAddressReason(const std::string& address)
{
    return QStringLiteral("Option.ini 中 ListenAddress 的值“%1”不是有效的 IP 地址（应为本机的一个 IPv4 或 IPv6 "
                          "地址，或留空表示本机所有 IPv4 地址）")
        .arg(QString::fromStdString(address));
}

// The system's error number of a failed call; asio reports it in a
// category of its own, which std::errc does not compare with.
int ErrorNumberOf(const std::error_code& code)
{
    // The number is an errno only in these three categories. Any other category gives 0, which
    // matches none of the errno values the caller compares with, so a foreign code cannot be taken
    // for "port in use".
    const std::error_category& category = code.category();
    const bool system = category == asio::error::get_system_category() || category == std::system_category() ||
                        category == std::generic_category();
    return system ? code.value() : 0;
}

// Why the port could not be bound, for the operator.
QString BindFailureReason(const std::error_code& code, std::int32_t port, const std::string& address)
{
    // The range is tested before the error code, because the code for an impossible port says
    // nothing useful to the operator: 70000 is reported as outside 0 to 65535 whatever the code.
    // The known errno values follow, and anything else gets the general text at the end.
    const QString number = QString::number(port);
    if (port < 0 || port > 65535)
        return QStringLiteral("端口 %1 不是有效的 TCP 端口（应为 0 到 65535）").arg(number);
    const int error = ErrorNumberOf(code);
    if (error == EADDRINUSE)
        return QStringLiteral("端口 %1 已被其他程序占用").arg(number);
    if (error == EACCES)
        return QStringLiteral("没有使用端口 %1 的权限").arg(number);
    // Both values go into one arg call, which fills the places in a single pass. With two calls,
    // an IPv6 address with a zone, such as fe80::1%2, would have its own "%2" replaced by the
    // port.
    if (error == EADDRNOTAVAIL)
        return QStringLiteral("地址 %1 不是本机的地址，无法在端口 %2 上监听")
            .arg(QString::fromStdString(address), number);
    return QStringLiteral("无法在端口 %1 上监听").arg(number);
}

// A key, drawn: the change-password action. The standard icons have none.
QIcon KeyIcon()
{
    QIcon icon;
    // One pixmap for each size lets Qt pick a sharp one instead of stretching the small one.
    for (const int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The shapes below use a 16-unit grid. At size 32 the scale is 2, so the 7-unit bow
        // becomes 14 pixels wide; at 16 it stays 7.
        painter.scale(size / 16.0, size / 16.0);
        painter.setPen(QPen(QColor(0x80, 0x60, 0x00), 1.2));
        painter.setBrush(QColor(0xE8, 0xB8, 0x20));
        painter.drawEllipse(QRectF(1, 1, 7, 7));      // the bow
        painter.drawRect(QRectF(7, 4, 8, 1.8));       // the shaft
        painter.drawRect(QRectF(12, 5.8, 1.8, 3));    // the bit
        painter.drawRect(QRectF(9.5, 5.8, 1.8, 2.2));
        // The white circle is drawn last, over the middle of the bow, to look like its hole.
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(3, 3, 3, 3));
        // Painting has to be finished before the icon takes its copy of the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
} // namespace

TMainForm::TMainForm(InterfaceHost& host, const InstallSettings& install, QWidget* parent)
    : QMainWindow(parent), host_(host), install_(install)
{
    setObjectName("MainForm");
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));

    // The image list: 0 options, 1 password change, 2 About, 3 exit.
    const QIcon images[] = {style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                            KeyIcon(),
                            style()->standardIcon(QStyle::SP_MessageBoxInformation),
                            style()->standardIcon(QStyle::SP_DialogCloseButton)};
    OptionAction = MakeAction("OptionAction", "选项(&O)...", images[0], &TMainForm::OptionActionExecute);
    // This action has no icon and is put only in the tools menu, not on the tool bar.
    TestAction = MakeAction("TestAction", "测试(&T)", QIcon(), &TMainForm::TestActionExecute);
    ChangePasswordAction =
        MakeAction("ChangePasswordAction", "更改管理员密码(&C)", images[1], &TMainForm::ChangePasswordActionExecute);
    AboutAction = MakeAction("AboutAction", "关于(&A)...", images[2], &TMainForm::AboutActionExecute);
    ExitAction = MakeAction("ExitAction", "退出(&X)", images[3], &TMainForm::ExitActionExecute);

    ToolBar = addToolBar("ToolBar");
    ToolBar->setObjectName("ToolBar");
    ToolBar->setMovable(false);
    ToolBar->setIconSize(QSize(16, 16));
    ToolBar->setFixedHeight(25);
    ToolBar->addAction(OptionAction);
    ToolBar->addAction(ChangePasswordAction);
    ToolBar->addSeparator();
    ToolBar->addAction(AboutAction);
    ToolBar->addSeparator();
    ToolBar->addAction(ExitAction);

    QMenuBar* menu = menuBar();
    menu->setObjectName("MainMenu");
    menu->addMenu("文件(&F)")->addAction(ExitAction);
    QMenu* tools = menu->addMenu("工具(&T)");
    tools->addAction(OptionAction);
    tools->addAction(TestAction);
    tools->addSeparator();
    tools->addAction(ChangePasswordAction);
    menu->addMenu("帮助(&H)")->addAction(AboutAction);

    InfoMemo = new QPlainTextEdit(this);
    InfoMemo->setObjectName("InfoMemo");
    InfoMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setCentralWidget(InfoMemo);
    statusBar()->setObjectName("StatusBar");

    // The menu and status bar heights are added on top of 442, so a style with taller bars does
    // not take room from the memo.
    resize(857, 442 + menu->sizeHint().height() + statusBar()->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // FormCreate. The date and time text forms are fixed in DateTime.
    const KindDescriptor* kind = DescriptorOf(host_.Kind);
    // Without a descriptor the window still opens, only without a title of its own.
    if (kind) {
        const QString title = FromView(kind->Title);
        // The application title of error reports. Not the display name: Qt
        // would append that to every window caption.
        QCoreApplication::setApplicationName(title);
        setWindowTitle(title);
    }
    // Has to come after the memo is created and the title is set: a failed start writes to the
    // memo and opens a message box whose caption can fall back to the application name.
    StartServer();
    for (const std::string& notice : host_.SysOption.StartupNotices())
        InfoMemo->appendPlainText(QString::fromStdString(notice));

    // Records and log entries not written yet show in the memo: one line
    // when they appear, grow or clear.
    auto* traceTimer = new QTimer(this);
    traceTimer->setObjectName("TraceTimer");
    // The monitor is held by the lambda, so the same one is polled at each tick and can compare
    // with what it saw before. The timer is a child of the window and fires in its thread, so the
    // memo may be written directly.
    connect(traceTimer, &QTimer::timeout, this,
            [this, monitor = std::make_shared<TraceMonitor>(host_.RecordManager, host_.LogFile)] {
                for (const std::string& line : monitor->Poll())
                    InfoMemo->appendPlainText(QString::fromStdString(line));
            });
    traceTimer->start(2000);
}

// StopServer runs in the destructor body because it still writes to the memo and may open a
// message box; the child widgets are deleted only later, by the base class.
TMainForm::~TMainForm()
{
    StopServer();
}

// The action gets the window as its parent, which deletes it, so the pointers kept in the class
// are not owning. The name is the Qt object name, not a visible text.
QAction* TMainForm::MakeAction(const char* name, const QString& caption, QIcon icon, void (TMainForm::*slot)())
{
    auto* action = new QAction(icon, caption, this);
    action->setObjectName(name);
    action->setToolTip(ToolTipOf(caption));
    connect(action, &QAction::triggered, this, slot);
    return action;
}

void TMainForm::StartServer()
{
    const KindDescriptor* kind = DescriptorOf(host_.Kind);
    // The listener calls these lambdas from its own threads. When there is no descriptor the
    // factory returns null, and the listener then closes the connection without an answer.
    TCPServer = std::make_unique<RequestListener>(
        [this, kind]() -> std::unique_ptr<TMessageHandler> { return kind ? kind->CreateHandler(host_) : nullptr; },
        [this] { return host_.KeepsConnectionOpen(); }, ListenerSettings::From(host_.SysOption),
        [this](std::string_view line) { host_.LogFile.Write(line); });
    if (kind)
        InfoMemo->appendPlainText(FromView(kind->StartLine));
    // The member pointer in the descriptor selects which port option to read. Without a descriptor
    // the port is 0, which lets the system choose a free one.
    const std::int32_t port = kind ? host_.SysOption.*kind->PortKey : 0;
    try {
        // A failed start is reported and not passed on, so the window stays open and the operator
        // can still use its actions.
        TCPServer->Start(port);
    } catch (const std::system_error& e) {
        ReportListenerNotStarted(e, port);
    }
    // Only the door lock has this link, and it is started even if the listener above was not.
    if (host_.Kind == InterfaceKind::Doorlock)
        StartKeyCardLink();
}

void TMainForm::ReportListenerNotStarted(const std::system_error& error, std::int32_t port)
{
    const std::string& address = host_.SysOption.ListenAddress;
    // An empty address is a legal setting and so never counts as bad. For a bad one the reason
    // names the option, since the error code would not lead the operator to it.
    const bool badAddress = !address.empty() && !IsIpAddress(address);
    const QString reason = badAddress ? ListenAddressReason(address) : BindFailureReason(error.code(), port, address);
    // The listener logs a bad address itself; the system's own words go to
    // the log for everything else.
    if (!badAddress)
        host_.LogFile.Write("接口监听服务器没有启动：" + reason.toStdString() + " (" + error.what() + ")");
    InfoMemo->appendPlainText(QStringLiteral("接口监听服务器没有启动：%1。").arg(reason));
    MessageBox::Show(this, QGuiApplication::applicationDisplayName(),
                     QStringLiteral("%1，接口监听服务器没有启动。").arg(reason), MessageIcon::Error);
}

void TMainForm::StartKeyCardLink()
{
    const FiasSettings fias = FiasSettings::Load(IniFile(host_.SysOption.IniFileName));
    // Problems are reported before the mode is looked at, so a faulty setting shows even when the
    // link is off.
    for (const std::string& problem : fias.Problems) {
        host_.LogFile.Write(problem);
        InfoMemo->appendPlainText(QString::fromStdString(problem));
    }
    if (fias.Mode == FiasSettings::LinkMode::Off)
        return;
    // The keys object is created first because the link is given a reference to it; StopServer
    // releases the two in the opposite order.
    FiasKeys = std::make_unique<FiasDoorlockKeys>(host_.DoorlockDriver, TCardIssuer(host_), host_.SysOption,
                                                  host_.TimeSource, fias);
    FiasLink = std::make_unique<FiasLinkService>(
        fias, *FiasKeys, host_.LogFile, host_.SysOption.AllowedPmsAddresses, [this](const std::string& line) {
            // The line may arrive on a thread of the link, while widgets may be touched only in
            // the window's thread. The queued call moves the append there, with its own copy of
            // the text, and Qt drops calls still waiting when the window is destroyed.
            QMetaObject::invokeMethod(
                this, [this, text = QString::fromStdString(line)] { InfoMemo->appendPlainText(text); },
                Qt::QueuedConnection);
        });
    try {
        // After a failed start the link object stays in place, so StopServer still calls Stop on
        // it.
        FiasLink->Start();
    } catch (const std::system_error& e) {
        // The text of a system error comes in the encoding of the locale, hence not fromStdString,
        // which expects UTF-8.
        InfoMemo->appendPlainText(QString::fromLocal8Bit(e.what()));
    }
}

void TMainForm::StopServer()
{
    // The link is stopped and freed before the keys object it refers to.
    if (FiasLink) {
        FiasLink->Stop();
        FiasLink.reset();
        FiasKeys.reset();
    }
    if (!TCPServer)
        return;
    // Waits up to the listener's default of 5000 ms. If a handler is still busy then, the operator
    // sees the message box, and the reset below goes on waiting without a limit.
    if (TCPServer->Stop())
        InfoMemo->appendPlainText("接口监听服务器已经停止。");
    else
        MessageBox::Show(this, QGuiApplication::applicationDisplayName(), "Terminate Thread Timeout",
                         MessageIcon::Error);
    // Waits for the threads still running: the driver, the record store and
    // the log must outlive every connection thread.
    TCPServer.reset();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // The flag is tested first, so a termination request never opens the password prompt. A
    // refused password leaves the window open and Closed is not emitted.
    if (terminating_ || CheckAdminPassword(this, host_.SysOption)) {
        event->accept();
        emit Closed();
    } else {
        event->ignore();
    }
}

void TMainForm::Terminate()
{
    // Set before anything is closed, because closeEvent reads it to skip the password.
    terminating_ = true;
    // Close the dialogs first; their modal loops unwind before the window
    // closes.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        // reject() makes the dialog's exec() return as cancelled, so the code that opened it
        // carries on down its cancel path.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        // A modal window that refuses to close would keep this loop running forever. The close
        // below is scheduled all the same.
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    // Posted rather than called, so the functions that opened the dialogs can return before the
    // window closes.
    QTimer::singleShot(0, this, &QWidget::close);
}

void TMainForm::OptionActionExecute()
{
    if (!CheckAdminPassword(this, host_.SysOption))
        return;
    if (const KindDescriptor* kind = DescriptorOf(host_.Kind))
        kind->ShowOptions(host_);
}

void TMainForm::TestActionExecute()
{
    // Unlike the Option action, this one does not ask for the administrator password.
    if (const KindDescriptor* kind = DescriptorOf(host_.Kind))
        kind->Test(host_, install_, this);
}

void TMainForm::ChangePasswordActionExecute()
{
    if (CheckAdminPassword(this, host_.SysOption))
        ChangeAdminPassword(this, host_.SysOption);
}

void TMainForm::AboutActionExecute()
{
    ShowAbout(host_.Kind, install_);
}

void TMainForm::ExitActionExecute()
{
    // The password is asked in closeEvent, so leaving through this action and closing the window
    // by its frame follow the same path.
    close();
}

void RunInterfaceHost(InterfaceHost& host, TBaseDoorlock* driver, const InstallSettings& install, InterfaceKind kind)
{
    // Must be set before the window is built: its constructor uses the kind to pick the title, the
    // port and the handler factory.
    host.Kind = kind;
    // A null driver leaves the one already in the host untouched.
    if (driver)
        host.DoorlockDriver = driver;
    // Outlives the window: the listener stops undisturbed, unless a second
    // signal says the shutdown takes too long.
    TerminationSignals termination([&host](int signal) {
        host.LogFile.Write("关闭过程中再次收到终止信号(" + std::to_string(signal) + ")，立即退出");
    });
    // Locals are destroyed in reverse order: first the loop, then the window, whose destructor
    // stops the listener, and last the signal object, which thus still reacts during that stop.
    TMainForm window(host, install);
    QObject::connect(&termination, &TerminationSignals::Requested, &window, &TMainForm::Terminate);
    QEventLoop loop;
    // Queued, so closeEvent has returned before the loop is told to quit.
    QObject::connect(&window, &TMainForm::Closed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    window.show();
    loop.exec();
}
