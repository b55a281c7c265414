// The window, its handlers, the run frame and the demo script.
#include "dlgMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QTextEdit>
#include <QTimer>

#include "AutomationError.h"
#include "DemoPictures.h"
#include "DemoTexts.h"
#include "LocaleDateTime.h"
#include "ZarnikDataControl.h"

namespace {

// The size is given in pixels, not points, to match the window's fixed pixel geometry.
QFont SansSerif11(bool bold = false) {
    QFont font(QString::fromUtf8(DemoTexts::NormalFace));
    font.setPixelSize(11);
    font.setBold(bold);
    return font;
}

QString Text(const char* text) { return QString::fromUtf8(text); }
// Replaces the %1 in a UTF-8 format with the value, taken as UTF-8 and inserted unchanged.
QString Text(const char* format, const std::string& value) {
    return QString::fromUtf8(format).arg(QString::fromStdString(value));
}

}  // namespace

// The wait loop's hooks follow the order of DemoWaitLoop::Hooks: the busy test, the abort flag,
// the elapsed-time display, the log flush before each message, and the abort action. Most of them
// use FControl, which exists only during a run, so they may be called only from a run's waits.
TfrmMain::TfrmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      waitLoop_({[this] { return FControl->IsBusy(); }, [this] { return FAbort; },
                 [this] {
                     // Shows the time since FStartTime. The label is resized to its text on each
                     // pass because it starts with zero width.
                     lblTime->setText(platform::FormatHoursMinutesSeconds(platform::Now() - FStartTime));
                     lblTime->resize(lblTime->sizeHint().width(), 13);
                 },
                 [this] { FlushLog(); },
                 [this] {
                     lastFailure_ = QString::fromUtf8(DemoTexts::Aborted);
                     AddLogError(lastFailure_);
                     // Abort only asks the control to stop. The loop then keeps handling messages
                     // until the control is idle or the grace period runs out.
                     FControl->Abort();
                 }}) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QString::fromUtf8(DemoTexts::Caption));
    // Fixed size and position in pixels. Every child below is placed at absolute coordinates
    // inside 536 x 341, with no layout.
    setFixedSize(536, 341);
    move(197, 163);
    setFont(SansSerif11());
    QPalette windowPalette = palette();
    // The window's background takes the button colour; the log does the same for its base below.
    windowPalette.setColor(QPalette::Window, windowPalette.color(QPalette::Button));
    setPalette(windowPalette);
    setAutoFillBackground(true);

    redLog = new QTextEdit(this);
    redLog->setObjectName(QStringLiteral("redLog"));
    redLog->setGeometry(24, 8, 505, 281);
    redLog->setReadOnly(true);
    redLog->setUndoRedoEnabled(false);  // a log is never edited; no undo history to grow
    // No wrapping, so listing lines keep their columns; the horizontal bar, always shown, reaches
    // long lines.
    redLog->setLineWrapMode(QTextEdit::NoWrap);
    redLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    redLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    redLog->setAcceptRichText(false);
    QPalette logPalette = redLog->palette();
    logPalette.setColor(QPalette::Base, logPalette.color(QPalette::Button));
    redLog->setPalette(logPalette);
    log_ = new DemoLog(redLog, this);

    lblTime = new QLabel(this);
    lblTime->setObjectName(QStringLiteral("lblTime"));
    lblTime->setFont(SansSerif11());
    lblTime->move(24, 304);
    // Zero width at first; each wait pass sizes the label to its text.
    lblTime->resize(0, 13);

    btnStart = new QPushButton(QString::fromUtf8(DemoTexts::StartCaption), this);
    btnStart->setObjectName(QStringLiteral("btnStart"));
    btnStart->setGeometry(310, 304, 100, 25);
    btnStart->setFont(SansSerif11(true));
    btnStart->setIcon(DemoPictures::CheckMark());
    btnStart->setIconSize(QSize(16, 16));
    // The default button: Enter on the window presses it, as handled in keyPressEvent.
    btnStart->setDefault(true);

    btnAbort = new QPushButton(QString::fromUtf8(DemoTexts::AbortCaption), this);
    btnAbort->setObjectName(QStringLiteral("btnAbort"));
    btnAbort->setGeometry(416, 304, 100, 25);
    btnAbort->setIcon(DemoPictures::Cross());
    btnAbort->setIconSize(QSize(18, 18));
    // Disabled until a run starts; btnStartClick switches both buttons at the start and end of
    // each run.
    btnAbort->setEnabled(false);

    // Tab order goes from the log to Start to Abort, and the log takes the first focus.
    setTabOrder(redLog, btnStart);
    setTabOrder(btnStart, btnAbort);
    redLog->setFocus();

    // Escape is the cancel button's key: it clicks Abort while Abort is enabled.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (btnAbort->isEnabled()) btnAbort->click();
    });

    connect(btnStart, &QPushButton::clicked, this, &TfrmMain::btnStartClick);
    connect(btnAbort, &QPushButton::clicked, this, &TfrmMain::btnAbortClick);

    // Its ticks wake the blocked waiting loop at least once a second, so the
    // elapsed time moves on while nothing else happens.
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(1000);
    connect(Timer, &QTimer::timeout, this, &TfrmMain::TimerTimer);
    Timer->start();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::keyPressEvent(QKeyEvent* event) {
    // Enter reaches the window when no button has the focus (the read-only log
    // does not take it): it presses the default button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // During a run Start is disabled, so Enter is swallowed and never reaches the base class.
        if (btnStart->isEnabled()) btnStart->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // FormClose clicks Abort only while a run is going, and the click only sets FAbort. The run
    // stops at its next wait.
    FormClose();
    // The close goes on: with no run the program ends at once; during a run the
    // application's quit request waits until the run has unwound back to the
    // event loop.
    event->accept();
}

void TfrmMain::FormClose() {
    // Goes through the button, so a close follows the same path as the user's click and does
    // nothing outside a run.
    if (btnAbort->isEnabled()) btnAbort->click();
}

// Only sets the flag. The wait loop reads it after each handled message and then calls the abort
// hook.
void TfrmMain::btnAbortClick() { FAbort = true; }

// Does nothing. The timer's only effect is that its event wakes the wait loop's blocking
// processEvents.
void TfrmMain::TimerTimer() {}

void TfrmMain::btnStartClick() {
    // The whole script runs inside this click, and the waits handle events inside it. running_
    // stops a second run from starting from those events.
    if (running_) return;
    running_ = true;
    btnStart->setEnabled(false);
    btnAbort->setEnabled(true);
    // Stays Failed unless Action returns normally. Action may set a more exact outcome before it
    // throws.
    lastOutcome_ = demoshared::RunOutcome::Failed;
    lastFailure_.clear();
    bool completed = false;
    QString errorMessage;
    try {
        Action();
        completed = true;
        lastOutcome_ = demoshared::RunOutcome::Completed;
    } catch (const TSilentAbort&) {
        // Ended on purpose; the log or a message box has said why.
    } catch (const automation::AutomationError& error) {
        // The error's message goes both to the box and to lastFailure_.
        errorMessage = error.message();
    } catch (const std::exception& error) {
        errorMessage = QString::fromUtf8(error.what());
    } catch (...) {
        errorMessage = QString::fromUtf8(DemoTexts::UnknownError);
    }
    // Writes out any lines still gathered before the buttons change and the box appears.
    FlushLog();
    // Only an exception that carries a message replaces lastFailure_. A TSilentAbort keeps the
    // text set where the run stopped.
    if (!errorMessage.isEmpty()) lastFailure_ = errorMessage;
    btnStart->setEnabled(true);
    btnAbort->setEnabled(false);
    running_ = false;
    if (!errorMessage.isEmpty()) {
        // The application's standard error box, once the window is idle again.
        QMessageBox::critical(this, QGuiApplication::applicationDisplayName(), errorMessage);
    }
    // completed is true only when Action returned; listeners get false for every exception,
    // TSilentAbort included.
    emit RunFinished(completed);
}

void TfrmMain::ShowRunFrameBox(const char* message) { ShowRunFrameBox(QString::fromUtf8(message)); }

// A modal box with its own title, unlike the application-name box in btnStartClick. Ok is the
// default button, so Enter closes it.
void TfrmMain::ShowRunFrameBox(const QString& message) {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(DemoTexts::ErrorBoxTitle), message,
                    QMessageBox::Ok, this);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void TfrmMain::Action() {
    // Set first, so the elapsed time counts from the start of the run, including the checks below.
    FStartTime = platform::Now();
    // A server that is already running ends the run before any control is created.
    if (TZarnikDataControl::IsServerRunning()) {
        lastOutcome_ = demoshared::RunOutcome::ServerRunning;
        lastFailure_ = QString::fromUtf8(DemoTexts::ServerAlreadyRunning);
        ShowRunFrameBox(DemoTexts::ServerAlreadyRunning);
        throw TSilentAbort();
    }
    // Reset for each run, because the flag stays true after an aborted run.
    FAbort = false;
    try {
        FControl = std::make_unique<TZarnikDataControl>();
    } catch (...) {
        // Whatever went wrong, the user is told the same; the cause is not shown,
        // but kept for the report of an unattended run. Except when a process holds
        // the server's name but does not answer: the server is there, and saying it
        // is not installed would send the user the wrong way.
        lastOutcome_ = demoshared::RunOutcome::NotInstalled;
        lastFailure_ = QString::fromUtf8(DemoTexts::ServerNotInstalled);
        // Rethrowing inside a nested try lets the caught exception be sorted by its type.
        try {
            throw;
        } catch (const automation::AutomationError& error) {
            if (error.name() == automation::ErrorName::NoReply) {
                lastFailure_ = error.message();
                ShowRunFrameBox(error.message());
                throw TSilentAbort();
            }
            // Other failures keep the not-installed text and add the cause after a blank, as in
            // "…installiert. <message>".
            lastFailure_ += QLatin1Char(' ') + error.message();
        } catch (const std::exception& error) {
            lastFailure_ += QLatin1Char(' ') + QString::fromUtf8(error.what());
        } catch (...) {
        }
        ShowRunFrameBox(DemoTexts::ServerNotInstalled);
        throw TSilentAbort();
    }
    // Frees the control however the script ends.
    struct FreeControl {
        std::unique_ptr<TZarnikDataControl>& control;
        ~FreeControl() { control.reset(); }
    } freeControl{FControl};
    // Exceptions from RunScript pass through. freeControl's destructor resets FControl on the way
    // out, whether the script returns or throws.
    RunScript();
}

// --- Waiting and the error check -------------------------------------------------

void TfrmMain::WaitUntilReady() {
    // An aborted wait ends the run silently, because the abort line is already in the log.
    if (waitLoop_.WaitUntilReady(abortGraceMs_) == DemoWaitLoop::Result::Aborted) throw TSilentAbort();
}

void TfrmMain::CheckForErrors() {
    if (!FControl->ErrorOccurred()) return;
    const std::string& text = FControl->ErrorText();
    // An empty error text becomes the generic unknown-error text, so the logged line never shows
    // the prefix alone.
    lastFailure_ = text.empty() ? QString::fromUtf8(DemoTexts::UnknownError) : QString::fromStdString(text);
    AddLogError(lastFailure_);
    throw TSilentAbort();
}

// --- The demo script and the desktop folder it starts from ----------------------

std::string GetSpecialFolder(int folderId) {
    // Only the desktop id is handled; any other id gives an empty string.
    if (folderId != CSIDL_DESKTOPDIRECTORY) return std::string();
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Falls back to the home folder when there is no desktop location or it does not exist.
    // Separators are made native, for example backslashes on Windows.
    if (!desktop.isEmpty() && QDir(desktop).exists()) return QDir::toNativeSeparators(desktop).toStdString();
    return QDir::toNativeSeparators(QDir::homePath()).toStdString();
}

void TfrmMain::RunScript() {
    // Each call that starts work is followed by WaitUntilReady and then CheckForErrors. Each query
    // that returns at once is followed by CheckForErrors alone. Any failure throws and ends the
    // run.
    const std::string localFolder = GetSpecialFolder(CSIDL_DESKTOPDIRECTORY);
    const std::string number = DemoTexts::DemoNumber;
    const std::string remoteDirectory = DemoTexts::RemoteDemoDirectory;
    const std::string file = DemoTexts::DemoFile;
    std::string drives, path, name;

    // 1
    AddLogStatus(Text(DemoTexts::FindLocalDrives));
    FControl->GetLocalDrives(drives);
    CheckForErrors();
    AddLogStatus(Text(DemoTexts::AvailableDrives, drives));
    // 2
    AddLogStatus(Text(DemoTexts::ChangeLocalDir, localFolder));
    FControl->ChangeLocalDirectory(localFolder);
    WaitUntilReady();
    CheckForErrors();
    // 3
    AddLogStatus(Text(DemoTexts::FindLocalDir));
    FControl->GetLocalDirectory(path);
    CheckForErrors();
    AddLogStatus(Text(DemoTexts::CurrentLocalDir, path));
    // 4
    AddLogStatus(Text(DemoTexts::ReadDirOf, localFolder));
    FControl->ReadLocalDirectory();
    WaitUntilReady();
    CheckForErrors();
    // Entries are read only after the wait and the error check, so a failed read stops the run
    // before any listing is printed.
    PrintDirectoryOutput();
    // 5
    AddLogStatus(Text(DemoTexts::Dialling, number));
    FControl->Connect(number, std::string(), std::string(), 5);
    WaitUntilReady();
    CheckForErrors();
    // 6: no check; a name that cannot be had leaves the name empty.
    FControl->GetRemoteName(name);
    AddLogStatus(Text(DemoTexts::ConnectedWith, name));
    // 7
    AddLogStatus(Text(DemoTexts::FindRemoteDrives));
    FControl->GetRemoteDrives(drives);
    CheckForErrors();
    AddLogStatus(Text(DemoTexts::AvailableDrives, drives));
    // 8
    AddLogStatus(Text(DemoTexts::FindLongNames));
    const bool longNames = FControl->LongFileNamesSupported();
    CheckForErrors();
    AddLogStatus(Text(longNames ? DemoTexts::LongNamesSupported : DemoTexts::LongNamesNotSupported));
    // 9
    AddLogStatus(Text(DemoTexts::FindRemoteDir));
    FControl->GetRemoteDirectory(path);
    CheckForErrors();
    AddLogStatus(Text(DemoTexts::CurrentRemoteDir, path));
    // 10
    AddLogStatus(Text(DemoTexts::ReadRemoteDir));
    FControl->ReadRemoteDirectory();
    WaitUntilReady();
    CheckForErrors();
    PrintDirectoryOutput();
    // 11
    AddLogStatus(Text(DemoTexts::ChangeRemoteDir, remoteDirectory));
    FControl->ChangeRemoteDirectory(remoteDirectory);
    WaitUntilReady();
    CheckForErrors();
    // 12
    AddLogStatus(Text(DemoTexts::FindRemoteDir));
    FControl->GetRemoteDirectory(path);
    CheckForErrors();
    AddLogStatus(Text(DemoTexts::CurrentRemoteDir, path));
    // 13
    AddLogStatus(Text(DemoTexts::ReadDirOf, remoteDirectory));
    FControl->ReadRemoteDirectory();
    WaitUntilReady();
    CheckForErrors();
    PrintDirectoryOutput();
    // 14
    AddLogStatus(Text(DemoTexts::Downloading, file));
    FControl->Download(file, false);
    WaitUntilReady();
    CheckForErrors();
    // 15
    AddLogStatus(Text(DemoTexts::Disconnecting));
    FControl->Disconnect();
    WaitUntilReady();
    CheckForErrors();
    // 16
    AddLogStatus(Text(DemoTexts::Done));
    // Two blank lines set this run apart from the next one in the log, which is never cleared.
    AddLogNewLine();
    AddLogNewLine();
}

void TfrmMain::PrintDirectoryOutput() {
    AddLogStartDirListing();
    // Takes entries until GetNextDirEntry returns NoEntry; every other result prints the entry it
    // filled.
    TZarnikDataFileInfo entry;
    while (FControl->GetNextDirEntry(entry) != DirEntryResult::NoEntry) AddLogDirListingItem(entry);
    AddLogEndDirListing();
}
