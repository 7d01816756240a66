/*
 * Provides the main window and the function that runs it. The window owns an InterfaceService and
 * shows its messages in the memo or, for alerts, in a message box. Options, password change and an
 * ordinary close ask for the administrator password; Test and About do not. RunInterfaceHost ties
 * the parts together: a termination request calls Terminate, which closes the window without a
 * password, the accepted close emits Closed, that ends the local event loop, and the window's
 * destructor then stops the service.
 */
#include "window/MainForm.h"

#include "config/InstallSettings.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "window/AboutForm.h"
#include "window/ChangePasswordForm.h"
#include "window/CheckPasswordForm.h"
#include "window/KindDescriptor.h"
#include "ui/MessageBox.h"
#include "window/TerminationSignals.h"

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
#include <QThread>
#include <QTimer>
#include <QToolBar>


namespace {
QString FromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A tool-bar button's tooltip: the action's caption without its accelerator
// "(&X)" and without a trailing "...".
QString ToolTipOf(QString caption)
{
    // "选项(&O)..." first loses "(&O)" and becomes "选项...", then loses the dots and becomes "选项".
    caption.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    if (caption.endsWith(QStringLiteral("...")))
        caption.chop(3);
    return caption;
}

// A key, drawn: the change-password action. The standard icons have none.
QIcon KeyIcon()
{
    QIcon icon;
    for (const int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The shapes are given on a 16 x 16 grid. For the 32 pixel picture the factor is 2, so the
        // bow, 7 units wide, comes out 14 pixels wide.
        painter.scale(size / 16.0, size / 16.0);
        painter.setPen(QPen(QColor(0x80, 0x60, 0x00), 1.2));
        painter.setBrush(QColor(0xE8, 0xB8, 0x20));
        painter.drawEllipse(QRectF(1, 1, 7, 7));      // the bow
        painter.drawRect(QRectF(7, 4, 8, 1.8));       // the shaft
        painter.drawRect(QRectF(12, 5.8, 1.8, 3));    // the bit
        painter.drawRect(QRectF(9.5, 5.8, 1.8, 2.2));
        // Painted last, over the bow: the hole is a white disc and not a transparent one.
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(3, 3, 3, 3));
        // Ends the painting before the icon copies the pixmap; the painter is still in scope and
        // would otherwise remain active on it.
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

    // 442 is the height without menu and status bar. Their size hints are added because their real
    // heights are not settled before the window is shown.
    resize(857, 442 + menu->sizeHint().height() + statusBar()->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // FormCreate. The date and time text forms are fixed in DateTime.
    const KindDescriptor* kind = DescriptorOf(host_.Kind);
    // Kind None has no descriptor: the titles are then left alone, but the service below is still
    // started.
    if (kind) {
        const QString title = FromView(kind->Service.Title);
        // The application title of error reports. Not the display name: Qt
        // would append that to every window caption.
        QCoreApplication::setApplicationName(title);
        setWindowTitle(title);
    }
    // The link tells from its own thread: its lines wait for the window's.
    server_ = std::make_unique<InterfaceService>(host_, [this](const OperatorMessage& message) {
        // In the window's own thread the message shows at once. From another thread a copy is
        // queued, since the reference may no longer be valid when the window gets to it. As the
        // window is the context object, calls still pending are dropped when it is destroyed.
        if (QThread::currentThread() == thread())
            Show(message);
        else
            QMetaObject::invokeMethod(this, [this, message] { Show(message); }, Qt::QueuedConnection);
    });
    // Comes after the memo has been created, because Show may write to it as soon as the service
    // runs.
    server_->Start();

    // Records and log entries not written yet show in the memo: one line
    // when they appear, grow or clear.
    auto* traceTimer = new QTimer(this);
    traceTimer->setObjectName("TraceTimer");
    // The poll runs in the window's thread, every 2000 ms.
    connect(traceTimer, &QTimer::timeout, this, [this] { server_->PollBacklog(); });
    traceTimer->start(2000);
}

TMainForm::~TMainForm()
{
    // Stopped here, while the window and its memo still exist, because the service's callback uses
    // both. Members and child widgets are destroyed only after this body.
    server_->Stop();
}

void TMainForm::Show(const OperatorMessage& message)
{
    // An alert holds up the window's thread until the operator closes the box; a memo line does
    // not.
    if (message.Alert)
        MessageBox::Show(this, QGuiApplication::applicationDisplayName(), QString::fromStdString(message.Text),
                         MessageIcon::Error);
    else
        InfoMemo->appendPlainText(QString::fromStdString(message.Text));
}

QAction* TMainForm::MakeAction(const char* name, const QString& caption, QIcon icon, void (TMainForm::*slot)())
{
    auto* action = new QAction(icon, caption, this);
    action->setObjectName(name);
    action->setToolTip(ToolTipOf(caption));
    // An action placed in both menu and tool bar is one object, so this connection serves both.
    connect(action, &QAction::triggered, this, slot);
    return action;
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // The order matters: once Terminate has set the flag, the prompt is skipped. Otherwise a
    // termination request would end in a password dialog waiting for an answer.
    if (terminating_ || CheckAdminPassword(this, host_.SysOption)) {
        event->accept();
        emit Closed();
    } else {
        event->ignore();
    }
}

void TMainForm::Terminate()
{
    // Set before anything is closed, so that the closeEvent that follows already sees it.
    terminating_ = true;
    // Close the dialogs first; their modal loops unwind before the window
    // closes.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        // reject ends a dialog as Cancel does, so a password prompt cut off here counts as not
        // passed.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        // A widget that is still the active modal one has refused to close; without this break the
        // loop would never end.
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    // Not closed directly: the exec calls of the rejected dialogs are still on the stack and
    // return only when control goes back to their loops.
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
    if (const KindDescriptor* kind = DescriptorOf(host_.Kind))
        kind->Test(host_, install_, this);
}

void TMainForm::ChangePasswordActionExecute()
{
    // The change form does not ask for the old password itself, so this check has to come first.
    if (CheckAdminPassword(this, host_.SysOption))
        ChangeAdminPassword(this, host_.SysOption);
}

void TMainForm::AboutActionExecute()
{
    ShowAbout(host_.Kind, install_);
}

void TMainForm::ExitActionExecute()
{
    // The password is asked for in closeEvent, not here, so the title bar's close button follows
    // the same rule.
    close();
}

void RunInterfaceHost(InterfaceHost& host, TBaseDoorlock* driver, const InstallSettings& install, InterfaceKind kind)
{
    // Has to be set before the window is built, as its constructor chooses the descriptor and
    // title by host.Kind.
    host.Kind = kind;
    // Null leaves the driver already in the host in place.
    if (driver)
        host.DoorlockDriver = driver;
    // Outlives the window: the listener stops undisturbed, unless a second
    // signal says the shutdown takes too long.
    TerminationSignals termination([&host](int signal) {
        host.LogFile.Write("关闭过程中再次收到终止信号(" + std::to_string(signal) + ")，立即退出");
    });
    TMainForm window(host, install);
    QObject::connect(&termination, &TerminationSignals::Requested, &window, &TMainForm::Terminate);
    QEventLoop loop;
    // Queued, so that quit runs after closeEvent has returned and the window is not destroyed
    // inside its own handler.
    QObject::connect(&window, &TMainForm::Closed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    window.show();
    loop.exec();
}
