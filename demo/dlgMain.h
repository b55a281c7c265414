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
// Threads: UI thread only. During a run the window handles events only inside
// WaitUntilReady (and the control's own calls to the server); Start is disabled
// meanwhile, so a run is never entered twice.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QTextCharFormat>
#include <QWidget>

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

// The first `width` characters of a UTF-8 text, then blanks up to `width`.
// Characters are Unicode code points: a text is never cut inside a character.
std::string PadLeft(const std::string& text, int width);
// The first `width` characters of a UTF-8 text, blanks in front up to `width`.
std::string PadRight(const std::string& text, int width);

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

    // --- The log (dlgMainLog.cpp). Each appends at the end and scrolls it into view. ---
    // Caret to the end of the text, nothing selected. An end caret keeps its attributes.
    void PrepareLog();
    // Scrolls the view so that the caret is visible.
    void LogScrollInView();
    void AddLogNewLine();
    // ">  " and the message, not bold.
    void AddLogStatus(const QString& message);
    // "!! " and the message, bold.
    void AddLogError(const QString& message);
    // A blank line and the frame line, in "courier" from here on.
    void AddLogStartDirListing();
    // One entry in fixed columns: name, size or "<DIR>", date and time.
    void AddLogDirListingItem(TZarnikDataFileInfo entry);
    // The frame line and a blank line; "MS Sans Serif" again from here on.
    void AddLogEndDirListing();
    // Puts the lines appended so far into redLog. Lines are gathered and written in
    // one piece before the window next handles events (a listing of thousands of
    // entries costs about what one insertion does); read redLog after this.
    void FlushLog();
    // The log as plain text, one line per line.
    QString LogText();
    // The columns of one listing line (without appending it).
    static QString DirListingLine(const TZarnikDataFileInfo& entry);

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
    // The run frame around the script (dlgMain.cpp).
    void Action();
    // The demo script, rows 1 to 16 (dlgMainScript.cpp).
    void RunScript();
    void PrintDirectoryOutput();
    // Waiting and the error check (dlgMainWait.cpp).
    void WaitUntilReady();
    void CheckForErrors();
    void HandleOneMessage();

    void AppendLine(const QString& text);
    void SetInsertionBold(bool bold);
    void SetInsertionFace(const QString& face);
    void ShowRunFrameBox(const char* message);

    // The attributes the next appended text takes: the caret's, as the log's
    // operations set them, or those at the end when the caret had to be moved there.
    QTextCharFormat insertionFormat_;
    // Lines not yet in redLog: runs of text sharing one format, each line ending in "\n".
    std::vector<std::pair<QTextCharFormat, QString>> pendingRuns_;
    bool flushScheduled_ = false;
    bool scrollPending_ = false;
    std::unique_ptr<TZarnikDataControl> FControl;  // exists only during a run
    bool FAbort = false;
    double FStartTime = 0.0;
    bool running_ = false;
    int abortGraceMs_ = 30000;
    demoshared::RunOutcome lastOutcome_ = demoshared::RunOutcome::Failed;
    QString lastFailure_;
};
