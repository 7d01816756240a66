#pragma once

#include <QApplication>

// The UI application object of both programs. Qt's own texts are Chinese
// (UseChineseTexts), and an error that escapes an event handler (a button's
// click handler, for instance) is shown to the operator in a message box
// captioned with the application title, after which the program goes on
// running: the last resort for errors nobody else catches.
class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
