#include "ServerFault.h"

#include <signal.h>

#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include "DemoWindows.h"
#include "StandInServer.h"

namespace faults_test {

namespace {

// How long a stopped server is held before it is killed: the client is then inside
// the row's request, its wait or one of its calls.
constexpr int kStopBeforeKillMs = 20;
// When, after the freeze began, the user presses Abort or closes the window.
constexpr int kUserActsAfterMs = 200;

}  // namespace

ServerFault::ServerFault(DemoWindow& demo, QString rowLine, Fault fault, int actAfterMs, int freezeMs)
    : demo_(demo), rowLine_(std::move(rowLine)), fault_(fault), actAfterMs_(actAfterMs), freezeMs_(freezeMs) {
    clock_.start();
    connect(demo_.Log(), &QTextDocument::contentsChanged, this, &ServerFault::OnLogChanged);
}

ServerFault::~ServerFault() { Finish(); }

void ServerFault::Finish() {
    armed_ = false;
    finished_ = true;
    // A server left stopped would outlive the test, stopped for good.
    if (stopped_) Signal(SIGCONT);
    stopped_ = false;
}

void ServerFault::OnLogChanged() {
    if (!armed_ || demo_.LastShownLine() != rowLine_) return;
    armed_ = false;
    seenAtMs_ = clock_.elapsed();
    pid_ = ServerPid();
    if (pid_ <= 0) return;  // no server to hit: Fired() stays false
    if (actAfterMs_ == 0) {
        Stop();
        if (fault_ == Fault::Kill)
            QTimer::singleShot(kStopBeforeKillMs, this, [this] {
                if (!finished_) Act();
            });
        else Act();
        return;
    }
    QTimer::singleShot(actAfterMs_, this, [this] {
        if (finished_) return;
        if (demo_.LastLine() != rowLine_) {
            missed_ = true;
            return;
        }
        Act();
    });
}

void ServerFault::Act() {
    if (fault_ == Fault::Kill) {
        Signal(SIGKILL);
        stopped_ = false;
        killAtMs_ = clock_.elapsed();
        return;
    }
    if (!stopped_) Stop();
    if (fault_ == Fault::FrozenForGood) return;  // continued only by Finish
    if (fault_ != Fault::Freeze)
        QTimer::singleShot(kUserActsAfterMs, this, [this] {
            if (finished_) return;
            userAtMs_ = clock_.elapsed();
            if (fault_ == Fault::FreezeThenAbort) demo_.AbortButton()->click();
            else demo_.Window()->close();
        });
    QTimer::singleShot(freezeMs_, this, [this] {
        if (finished_) return;
        Signal(SIGCONT);
        stopped_ = false;
        contAtMs_ = clock_.elapsed();
    });
}

void ServerFault::Stop() {
    Signal(SIGSTOP);
    stopped_ = true;
    stopAtMs_ = clock_.elapsed();
}

void ServerFault::Signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

QString ServerFault::Trace() const {
    return QStringLiteral("line seen %1 ms, stop %2 ms, kill %3 ms, user %4 ms, cont %5 ms (-1: not done)")
        .arg(seenAtMs_)
        .arg(stopAtMs_)
        .arg(killAtMs_)
        .arg(userAtMs_)
        .arg(contAtMs_);
}

}  // namespace faults_test
