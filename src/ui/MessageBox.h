#pragma once

#include <QString>

#include <functional>

class QWidget;

enum class MessageIcon { None, Information, Error };

// The one way the program shows a message to the operator. Normally a modal
// message box with an OK button. With no screen to show it on (the
// offscreen platform) the message is written to standard error and not
// waited for, so a headless lockgate never hangs on it. Tests install an
// observer that receives every message instead.
class MessageBox {
public:
    using Observer = std::function<void(const QString& caption, const QString& text, MessageIcon icon)>;

    static void Show(QWidget* parent, const QString& caption, const QString& text, MessageIcon icon);
    // An empty observer restores the normal behaviour.
    static void SetObserver(Observer observer);
};
