// One run of a demo window as a user makes it, seen from outside: Start pressed
// from inside a running event loop (the bus delivers the server's calls only
// then), every message box recorded and answered, the window's state when the
// run has ended.
#pragma once

#include <vector>

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include "HangGuard.h"

namespace faults_test {

class DemoWindow;
class ServerFault;

struct SeenBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    qint64 shownAtMs = -1;  // on the fault's clock, when one is given
};

struct RunRecord {
    bool hung = false;          // the hang guard had to end the run
    QStringList lines;          // this run's lines of the log
    std::vector<SeenBox> boxes; // the message boxes shown during the run
    bool startEnabled = false;  // the buttons once the run has ended
    bool abortEnabled = true;
    qint64 endedAtMs = -1;      // on the fault's clock: the first box, else the window idle again
};

// How long a run may take before the test calls it hung.
using test_support::kHangGuardMs;

// Presses Start and returns once the run has ended. A run still going after
// kHangGuardMs is marked hung and aborted (a stopped server continued); one that
// does not end after that either ends the test program.
RunRecord RunOnce(DemoWindow& demo, const ServerFault* fault = nullptr);

// The last non-empty line.
QString LastLineOf(const QStringList& lines);

}  // namespace faults_test
