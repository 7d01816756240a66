#pragma once

#include <QObject>

#include <functional>
#include <thread>

// Turns SIGTERM and SIGINT into a Qt signal on the UI thread, so the
// program shuts down in its normal order instead of being killed. A second
// SIGTERM or SIGINT after that (a shutdown stuck in a library call) ends
// the process at once with status 128 + the signal number, after calling
// onSecondSignal (which logs it). The default handlers come back when the
// object goes.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(std::function<void(int signal)> onSecondSignal = {}, QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void Requested();

private:
    // Reads the signal pipe on a thread of its own, so a second signal is
    // noticed while the UI thread is busy shutting down.
    void Watch();

    std::function<void(int)> onSecondSignal_;
    std::thread watcher_;
};
