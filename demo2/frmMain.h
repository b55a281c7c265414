// frmMain: the window of ZarnikDemo2. Start runs the fixed demo script through the
// control component, created by class identifier and called only through
// IZarnikDataComponent; Abbrechen, Esc or closing the window requests an abort.
// Every step is written to the log redLog by the window's Demo2Log; the run waits
// through its Demo2WaitLoop. The window keeps the log and wait operations as
// members that delegate to them.
//
// Log lines end in "\r\n" as written; the view keeps each as one paragraph, and
// LogText() gives the text back with "\r\n" at every paragraph end.
//
// Threads: UI thread only. A run processes events while it waits, so the handlers
// (Abbrechen, closing the window) and the component's work run inside it.
#pragma once

#include <memory>

#include <QString>
#include <QWidget>

#include "ComponentRef.h"
#include "Demo2Log.h"
#include "Demo2WaitLoop.h"
#include "IZarnikDataComponent.h"
#include "RunOutcome.h"

class QLabel;
class QPushButton;
class QTextEdit;

class frmMain : public QWidget {
    Q_OBJECT
public:
    // componentClassId: the class identifier the runs create their component by.
    explicit frmMain(QString componentClassId = QString::fromLatin1(ZarnikDataComponent::ClassId),
                     QWidget* parent = nullptr);
    ~frmMain() override;

    // The log as written: every line with its "\r\n".
    QString LogText() const;
    // Whether a run is under way (from Start pressed until it has ended).
    bool IsRunning() const { return running_; }
    // How the last run ended, and why when it did not complete: the error line's
    // text, the failure of a component call that the run drops silently, or the
    // message box's text with the cause behind it. Valid once RunFinished is emitted.
    demoshared::RunOutcome LastRunOutcome() const { return lastOutcome_; }
    const QString& LastRunFailure() const { return lastFailure_; }

    // --- Fitting a text into a column of the log (see Demo2Log) ---
    static QString PadLeft(const QString& text, int16_t width) { return Demo2Log::PadLeft(text, width); }
    static QString PadRight(const QString& text, int16_t width) { return Demo2Log::PadRight(text, width); }

    // --- The log writers: each appends at the end of redLog (see Demo2Log) ---
    void PrepareLog() { log_->PrepareLog(); }
    void LogScrollInView() { log_->LogScrollInView(); }
    void AddLogNewLine() { log_->AddLogNewLine(); }
    void AddLogStatus(const QString& text) { log_->AddLogStatus(text); }
    void AddLogError(const QString& text) { log_->AddLogError(text); }
    void AddLogStartDirListing() { log_->AddLogStartDirListing(); }
    void AddLogEndDirListing() { log_->AddLogEndDirListing(); }
    void AddLogDirListingItem(const ZarnikDataComponent::TZarnikDataFileInfoRecord& entry) {
        log_->AddLogDirListingItem(entry);
    }

public slots:
    // Start: switches the buttons, runs Action, switches them back; drops any error.
    void cmdStart_Click();
    // Abbrechen: requests the abort; the running wait acts on it.
    void cmdCancel_Click();

signals:
    // A run has ended, however it ended (emitted by cmdStart_Click).
    void RunFinished();

protected:
    // Form_QueryUnload: requests the abort while a run is under way; never refuses.
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_QueryUnload();
    // The run: start-up tests, the script, the end step.
    void Action();
    void RunScript();
    void WaitUntilReady();
    void CheckForErrors();
    void PrintDirectoryOutput();
    [[noreturn]] void RaiseAbort();

    // A new component from its class factory; raises when there is none.
    ComponentRef CreateControlComponent();
    // Raises TRunTimeError for a failure status of the current component.
    void Check(ZarnikDataComponent::Status status);
    bool IsBusy();
    // Processes all pending events.
    static void DoEvents() { Demo2WaitLoop::DoEvents(); }
    void ShowMessage(const char* text);
    void ShowMessage(const QString& text);
    // Keeps `cause` as why the run failed, unless an earlier cause is kept already.
    void NoteFailure(const QString& cause);

    QTextEdit* redLog = nullptr;
    QPushButton* cmdStart = nullptr;
    QPushButton* cmdCancel = nullptr;
    QLabel* lblTime = nullptr;

    ComponentRef FControl;
    bool FAbort = false;
    double FStartTime = 0.0;

    QString componentClassId_;
    std::unique_ptr<Demo2Log> log_;
    Demo2WaitLoop waitLoop_;
    bool running_ = false;
    demoshared::RunOutcome lastOutcome_ = demoshared::RunOutcome::Failed;
    QString lastFailure_;
};
