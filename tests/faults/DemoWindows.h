// The two demo windows behind one face, so that one table of faults drives both:
// ZarnikDemo's TfrmMain (the transfer control linked in) and ZarnikDemo2's frmMain
// (the control component loaded as a plugin). Each is shown offscreen; its runs
// go to the stand-in server on the test's private bus.
#pragma once

#include <memory>

#include <QObject>
#include <QString>
#include <QStringList>

#include "RunOutcome.h"

class QPushButton;
class QTextDocument;
class QWidget;

namespace faults_test {

// The stand-in's drive C: in this run's data folder (see FaultTestMain.cpp).
inline QString DriveC() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/zarnikdata/drive_c"); }

enum class Demo { ZarnikDemo, ZarnikDemo2 };

class DemoWindow : public QObject {
    Q_OBJECT
public:
    // The demo's window, shown. Its desktop folder is taken from HOME as it is now.
    static std::unique_ptr<DemoWindow> Open(Demo demo);

    virtual QWidget* Window() const = 0;
    virtual QPushButton* StartButton() const = 0;
    virtual QPushButton* AbortButton() const = 0;
    // The view's document: it changes synchronously whenever lines reach the view.
    virtual QTextDocument* Log() const = 0;
    // The log's written lines, everything written so far included.
    virtual QStringList Lines() = 0;
    // The status line (prefix included) that the script writes before the
    // operation of `row`, for the rows that wait.
    virtual QString StatusLine(int row) const = 0;
    // The last non-empty line the view shows now. Safe inside a handler of the
    // document's change: it never writes to the view.
    QString LastShownLine() const;
    // The last non-empty line, lines still gathered for the view included. Not
    // for a handler of the document's change.
    virtual QString LastLine() = 0;
    // How the last run ended, and why when it did not complete.
    virtual demoshared::RunOutcome Outcome() const = 0;
    virtual QString Failure() const = 0;

signals:
    // A run has ended and the window is idle again.
    void RunFinished();
};

// A run's log ends with the script's last line and the two empty lines after it.
bool EndsWithFertig(const QStringList& runLines);

}  // namespace faults_test
