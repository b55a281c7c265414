// One fault done to the stand-in server while a demo run is at one row of its
// script: the server killed (SIGKILL) or frozen (SIGSTOP, SIGCONT once the reply
// bound has passed), in the frozen case with Abort pressed or the window closed
// while it is frozen.
//
// The fault is armed on the run's log: it fires when the row's status line
// reaches the view. A row whose request the server completes at once (the local
// rows) is over within a few milliseconds; there the server is stopped at once,
// inside the handler of the view's change, which is before the client can have
// seen the request complete: the request is frozen while the row is under way.
// Other rows are hit `actAfterMs` later, while the row waits, once it is checked
// that the row still waits.
//
// Every moment is kept (milliseconds since construction) for the report. Finish,
// or the destructor, continues a server left stopped. UI thread only.
#pragma once

#include <sys/types.h>

#include <QElapsedTimer>
#include <QObject>
#include <QString>

namespace faults_test {

class DemoWindow;

// FrozenForGood: stopped and left stopped (until Finish), past the liveness bound.
enum class Fault { Kill, Freeze, FreezeThenAbort, FreezeThenClose, FrozenForGood };

class ServerFault : public QObject {
public:
    // actAfterMs 0: stop the server the moment the line shows. freezeMs: how long a
    // frozen server stays stopped.
    ServerFault(DemoWindow& demo, QString rowLine, Fault fault, int actAfterMs, int freezeMs);
    ~ServerFault() override;

    bool Fired() const { return stopAtMs_ >= 0 || killAtMs_ >= 0; }
    // The row's line was seen, but the run had gone past it when the fault was due.
    bool Missed() const { return missed_; }
    // When the fault took the server: its kill, or its SIGCONT after the freeze.
    qint64 FaultAtMs() const { return fault_ == Fault::Kill ? killAtMs_ : contAtMs_; }
    qint64 StopAtMs() const { return stopAtMs_; }
    // When Abort was pressed or the window closed, -1 when not (yet).
    qint64 UserAtMs() const { return userAtMs_; }
    // Ends the fault: a stopped server is continued, nothing more is done to it.
    void Finish();
    qint64 NowMs() const { return clock_.elapsed(); }
    QString Trace() const;

private:
    void OnLogChanged();
    void Act();
    void Stop();
    void Signal(int signal);

    DemoWindow& demo_;
    QString rowLine_;
    Fault fault_;
    int actAfterMs_;
    int freezeMs_;
    QElapsedTimer clock_;
    pid_t pid_ = 0;
    bool armed_ = true;
    bool finished_ = false;
    bool stopped_ = false;
    bool missed_ = false;
    qint64 seenAtMs_ = -1, stopAtMs_ = -1, killAtMs_ = -1, contAtMs_ = -1, userAtMs_ = -1;
};

}  // namespace faults_test
