// dlgMain: the main window of ZarnikDemo, frmMain of class TfrmMain.
//
// A log (redLog), the elapsed time of a run (lblTime), Start and Abort. Start
// performs one run: the run frame (Action) takes the start time, refuses while
// the file-transfer server already runs, creates the transfer control, runs the
// fixed demo script and frees the control however the run ends. Every step is
// reported in the log; the log is only ever appended to.
//
// A run ends normally, by the silent abort (TSilentAbort: after an error line,
// an abort request or a refusing message box; dropped without a message), or by
// any other error, whose message the Start handler shows in the standard error
// box after the clean-ups. Nothing escapes a Qt event handler.
//
// The log writer (DemoLog) and the waiting loop (DemoWaitLoop) are classes of
// their own; the window keeps its log and wait operations as members that delegate.
//
// Threads: UI thread only. During a run the window handles events only inside
// WaitUntilReady (and the control's own calls to the server); Start is disabled
// meanwhile, so a run is never entered twice.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include <QString>
#include <QWidget>

#include "DemoLog.h"
#include "DemoWaitLoop.h"
#include "RunOutcome.h"
#include "ZarnikDataFileInfo.h"

class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;
class TZarnikDataControl;

// The silent abort: ends a run through its clean-ups; the Start handler drops it.
class TSilentAbort : public std::exception {
public:
    const char* what() const noexcept override { return "silent abort"; }
};

// The shell's id of the desktop directory for GetSpecialFolder.
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;

// The path of a special folder as UTF-8, empty for an id it does not know. For the
// desktop directory: the user's desktop folder, or the home folder where the
// desktop folder does not exist.
std::string GetSpecialFolder(int folderId);

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The window's controls, as laid out in the constructor.
    QTextEdit* redLog = nullptr;
    QLabel* lblTime = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnAbort = nullptr;
    QTimer* Timer = nullptr;

    // --- The log, written by the window's DemoLog (see DemoLog.h). ---
    void PrepareLog() { log_->PrepareLog(); }
    void LogScrollInView() { log_->LogScrollInView(); }
    void AddLogNewLine() { log_->AddLogNewLine(); }
    void AddLogStatus(const QString& message) { log_->AddLogStatus(message); }
    void AddLogError(const QString& message) { log_->AddLogError(message); }
    void AddLogStartDirListing() { log_->AddLogStartDirListing(); }
    void AddLogDirListingItem(TZarnikDataFileInfo entry) { log_->AddLogDirListingItem(entry); }
    void AddLogEndDirListing() { log_->AddLogEndDirListing(); }
    // Puts the lines appended so far into redLog; read redLog after this.
    void FlushLog() { log_->FlushLog(); }
    // The log as plain text, one line per line.
    QString LogText() { return log_->LogText(); }
    // The columns of one listing line (without appending it).
    static QString DirListingLine(const TZarnikDataFileInfo& entry) { return DemoLog::DirListingLine(entry); }

    // True from Start pressed until the run has unwound.
    bool IsRunning() const { return running_; }
    // How the last run ended, and why when it did not complete: the error line's
    // text, the error the standard error box shows, or the message box's text with
    // the cause behind it that the box leaves out. Valid once RunFinished is emitted.
    demoshared::RunOutcome LastRunOutcome() const { return lastOutcome_; }
    const QString& LastRunFailure() const { return lastFailure_; }
    // How long the wait after an abort request may last before the run ends anyway
    // (the control is freed, which releases the server).
    void SetAbortGracePeriod(int milliseconds) { abortGraceMs_ = milliseconds; }

signals:
    // A run has ended and the window is idle again; `completed` when the script
    // reached its end ("Fertig!").
    void RunFinished(bool completed);

public slots:
    void btnStartClick();
    void btnAbortClick();
    void TimerTimer();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Clicks Abort while it is enabled, so a run in progress ends.
    void FormClose();
    // The run frame around the script.
    void Action();
    // The demo script, rows 1 to 16.
    void RunScript();
    void PrintDirectoryOutput();
    // Waits for the control (DemoWaitLoop); after an abort request ends the run by the silent abort.
    void WaitUntilReady();
    void CheckForErrors();
    void ShowRunFrameBox(const char* message);
    void ShowRunFrameBox(const QString& message);

    DemoLog* log_ = nullptr;
    DemoWaitLoop waitLoop_;
    std::unique_ptr<TZarnikDataControl> FControl;  // exists only during a run
    bool FAbort = false;
    double FStartTime = 0.0;
    bool running_ = false;
    int abortGraceMs_ = 30000;
    demoshared::RunOutcome lastOutcome_ = demoshared::RunOutcome::Failed;
    QString lastFailure_;
};
