#include "ui/MessageBox.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace {
MessageBox::Observer& CurrentObserver()
{
    static MessageBox::Observer observer;
    return observer;
}
} // namespace

void MessageBox::Show(QWidget* parent, const QString& caption, const QString& text, MessageIcon icon)
{
    if (CurrentObserver()) {
        CurrentObserver()(caption, text, icon);
        return;
    }
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        return;
    }
    QMessageBox box(icon == MessageIcon::Error         ? QMessageBox::Critical
                    : icon == MessageIcon::Information ? QMessageBox::Information
                                                       : QMessageBox::NoIcon,
                    caption, text, QMessageBox::Ok, parent);
    box.exec();
}

void MessageBox::SetObserver(Observer observer)
{
    CurrentObserver() = std::move(observer);
}
