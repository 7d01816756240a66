#pragma once

#include "ui/MessageBox.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

// Runs action on the next modal dialog of type T as soon as it is shown.
template <class T>
void OnNextModal(std::function<void(T*)> action)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(dialog);
        }
    });
    timer->start();
}

// Every operator message shown while it lives, instead of a message box.
class MessageLog {
public:
    struct Message {
        QString caption, text;
        MessageIcon icon;
    };
    MessageLog()
    {
        MessageBox::SetObserver([this](const QString& c, const QString& t, MessageIcon i) {
            messages.push_back({c, t, i});
        });
    }
    ~MessageLog() { MessageBox::SetObserver({}); }
    std::vector<Message> messages;
};

// The control of the given object name; a test cannot go on without it.
template <typename T>
T* Control(QWidget* parent, const char* name)
{
    T* widget = parent->findChild<T*>(name);
    if (!widget)
        qFatal("no control %s", name);
    return widget;
}

inline void Type(QWidget* parent, const char* editName, const QString& text)
{
    auto* edit = parent->findChild<QLineEdit*>(editName);
    edit->setText(text);
}

inline void Click(QWidget* parent, const char* buttonName)
{
    parent->findChild<QPushButton*>(buttonName)->click();
}
