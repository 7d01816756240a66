/*
 * Sends each message to one of three places: an installed observer, standard error on the
 * offscreen platform, or a modal box that returns only once it is closed. The observer is tested
 * first, so it also receives the messages on the offscreen platform.
 */
#include "ui/MessageBox.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace {
MessageBox::Observer& CurrentObserver()
{
    // A function-local static is built on first use, so an observer can be set even while other
    // static objects are still being initialised.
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
    // Wide enough that a window manager's title bar, with its icon and
    // buttons, still shows the whole caption over a short message.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(box.fontMetrics().horizontalAdvance(caption) + 160, 0), grid->rowCount(), 0, 1,
                      grid->columnCount());
    box.exec();
}

void MessageBox::SetObserver(Observer observer)
{
    CurrentObserver() = std::move(observer);
}
