/*
 * Catches exceptions at the point where Qt delivers an event, so that they end in a message box
 * instead of unwinding through Qt's event loop.
 */
#include "ui/GuardedApplication.h"

#include "ui/ChineseTexts.h"
#include "ui/MessageBox.h"

#include <exception>

namespace {

void ReportError(const QString& text)
{
    MessageBox::Show(QApplication::activeWindow(), QGuiApplication::applicationDisplayName(), text,
                     MessageIcon::Error);
}

} // namespace

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    UseChineseTexts(*this);
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportError(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportError(QStringLiteral("未知错误"));
    }
    // An event whose handler threw is reported as not handled.
    return false;
}
