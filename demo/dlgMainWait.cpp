// Waiting for the control and testing its error state after a step.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>

#include "DemoTexts.h"
#include "LocaleDateTime.h"
#include "ZarnikDataControl.h"
#include "dlgMain.h"

void TfrmMain::HandleOneMessage() {
    // Handles what is pending, or blocks until something arrives: never spins.
    // The window's timer guarantees a wake-up at least once a second.
    FlushLog();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TfrmMain::WaitUntilReady() {
    do {
        lblTime->setText(platform::FormatHoursMinutesSeconds(platform::Now() - FStartTime));
        lblTime->resize(lblTime->sizeHint().width(), 13);
        HandleOneMessage();
        if (FAbort) {
            lastFailure_ = QString::fromUtf8(DemoTexts::Aborted);
            AddLogError(lastFailure_);
            FControl->Abort();
            // The server gets its time to stop; one that never reports back must
            // not keep the run (and a closed window's program) alive for ever.
            const QDeadlineTimer grace(abortGraceMs_);
            do {
                HandleOneMessage();
            } while (FControl->IsBusy() && !grace.hasExpired());
            throw TSilentAbort();
        }
    } while (FControl->IsBusy());
}

void TfrmMain::CheckForErrors() {
    if (!FControl->ErrorOccurred()) return;
    const std::string& text = FControl->ErrorText();
    lastFailure_ = text.empty() ? QString::fromUtf8(DemoTexts::UnknownError) : QString::fromStdString(text);
    AddLogError(lastFailure_);
    throw TSilentAbort();
}
