#include "DemoRun.h"

#include <signal.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "DemoWindows.h"
#include "ServerFault.h"
#include "StandInServer.h"

namespace faults_test {

namespace {

// Records each message box as it shows and presses its default button once it is
// the modal window, as a user would. Reacts to the box's showing, not to a
// polling timer: a timer ticking throughout would wake a run's waiting loop and
// hide a wait that nothing else would ever wake.
class BoxAnswerer : public QObject {
public:
    BoxAnswerer(std::vector<SeenBox>& boxes, const ServerFault* fault) : boxes_(boxes), fault_(fault) {
        qApp->installEventFilter(this);
    }
    ~BoxAnswerer() override { qApp->removeEventFilter(this); }

private:
    // Presses the box's button once it is the modal window; on a slow machine it
    // may become so only some event-loop turns after it shows, so try again until
    // then (this timer runs only while a box is open, not during a wait).
    static void PressWhenModal(QPointer<QMessageBox> box) {
        QTimer::singleShot(box && QApplication::activeModalWidget() == box ? 0 : 10, box, [box] {
            if (!box) return;
            if (QApplication::activeModalWidget() != box) return PressWhenModal(box);
            QAbstractButton* button = box->defaultButton();
            if (!button && !box->buttons().isEmpty()) button = box->buttons().first();
            if (button) button->click();
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                boxes_.push_back({box->icon(), box->text(), fault_ ? fault_->NowMs() : -1});
                PressWhenModal(box);
            }
        return QObject::eventFilter(watched, event);
    }

private:
    std::vector<SeenBox>& boxes_;
    const ServerFault* fault_;
};

}  // namespace

QString LastLineOf(const QStringList& lines) {
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (!line->isEmpty()) return *line;
    return QString();
}

RunRecord RunOnce(DemoWindow& demo, const ServerFault* fault) {
    RunRecord record;
    const qsizetype before = demo.Lines().size() - 1;  // the last element follows the last line end
    BoxAnswerer answerer(record.boxes, fault);

    QEventLoop loop;
    QObject::connect(&demo, &DemoWindow::RunFinished, &loop, [&] {
        // A run that ends by an error is over when its box shows (the window is idle by then).
        if (fault) record.endedAtMs = record.boxes.empty() ? fault->NowMs() : record.boxes.front().shownAtMs;
        loop.quit();
    });
    QTimer::singleShot(0, demo.StartButton(), &QPushButton::click);

    QTimer lastResort;
    lastResort.setSingleShot(true);
    QObject::connect(&lastResort, &QTimer::timeout, [] { qFatal("a demo run did not end even after Abort"); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        record.hung = true;
        if (const pid_t server = ServerPid(); server > 0) ::kill(server, SIGCONT);
        demo.AbortButton()->click();
        lastResort.start(kHangGuardMs / 2);
    });
    guard.start(kHangGuardMs);
    loop.exec();

    record.lines = demo.Lines().mid(before);
    record.startEnabled = demo.StartButton()->isEnabled();
    record.abortEnabled = demo.AbortButton()->isEnabled();
    return record;
}

}  // namespace faults_test
