// The window: controls, places, keys, the three event handlers and the run.
#include "frmMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextEdit>
#include <QTextDocument>

#include "AutomationError.h"
#include "ComponentFactory.h"
#include "Demo2Texts.h"
#include "LocaleDateTime.h"
#include "RunTimeError.h"

namespace {

// 15 twips are one pixel at 96 dots per inch.
int Twips(int twips) { return qRound(twips / 15.0); }
// Each of the four values is rounded on its own, so an edge can shift by a pixel: TwipsRect(240,
// 240, 8535, 3615) gives x 16, y 16, width 569 and height 241.
QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(Twips(left), Twips(top), Twips(width), Twips(height));
}

// The window's icon: a folder with an arrow down, drawn here rather than shipped.
QIcon Demo2Icon() {
    // The pixmap is filled transparent first, so only the folder and the arrow are opaque in the
    // icon.
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(120, 90, 20), 1.5));
    painter.setBrush(QColor(240, 200, 80));
    // The tab spans y 6 to 11 and the body starts at y 9, so the two overlap and the tab joins the
    // body; the arrow is drawn after both and lies in front of them.
    painter.drawRoundedRect(QRectF(2, 9, 28, 20), 3, 3);
    painter.drawRect(QRectF(3, 6, 11, 5));
    // The shaft runs from y 12 to y 25 and the chevron's tip meets its lower end at (16, 25).
    painter.setPen(QPen(QColor(20, 70, 160), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(QPointF(16, 12), QPointF(16, 25));
    painter.drawPolyline(QPolygonF({QPointF(11, 20), QPointF(16, 25), QPointF(21, 20)}));
    return QIcon(picture);
}

}  // namespace

namespace zc = ZarnikDataComponent;
namespace T = Demo2Texts;

namespace {

// Every text taken from Demo2Texts is read as UTF-8 here.
QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// Holds a text result of the component and frees it when it goes.
using OwnedText = zc::OwnedAutoString;

// One entry record for a whole listing; its last name is freed however the
// listing ends.
struct ListingRecord {
    // GetNextDirEntry fills this one record on every pass, and copying is deleted so that only
    // this destructor frees the last name it left.
    zc::TZarnikDataFileInfoRecord info;
    ListingRecord() = default;
    ListingRecord(const ListingRecord&) = delete;
    ListingRecord& operator=(const ListingRecord&) = delete;
    ~ListingRecord() { zc::AutoStringFree(info.Name); }
};

}  // namespace

// The four hooks tie the wait loop to this window: the busy test asks the component, the abort
// request is FAbort as set by cmdCancel_Click, and the other two write the time label and act on
// the abort; they run only during a run, when the controls below exist.
frmMain::frmMain(QString componentClassId, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      componentClassId_(std::move(componentClassId)),
      waitLoop_({[this] { return IsBusy(); }, [this] { return FAbort; },
                 [this] {
                     // The times are fractions of a day, so a run over midnight goes negative: a
                     // start at 0.99 and a time of 0.01 give -0.98, and adding 1.0 gives 0.02.
                     double elapsed = platform::TimeOfDayNow() - FStartTime;
                     if (elapsed < 0) elapsed += 1.0;  // the run passed midnight
                     lblTime->setText(platform::FormatGeneralDateTime(elapsed));
                 },
                 [this] {
                     // The abort line becomes the failure cause before it is logged; if Abort()
                     // fails, Check raises and the wait ends with that error instead of Aborted.
                     NoteFailure(QString::fromUtf8(Demo2Texts::AbortLine));
                     AddLogError(QString::fromUtf8(Demo2Texts::AbortLine));
                     Check(FControl->Abort());
                 }}) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QString::fromUtf8(Demo2Texts::WindowCaption));
    setWindowIcon(Demo2Icon());
    // The window is fixed at 595 by 320 pixels (8925 / 15 and 4800 / 15).
    setFixedSize(Twips(8925), Twips(4800));

    redLog = new QTextEdit(this);
    redLog->setObjectName(QStringLiteral("redLog"));
    redLog->setGeometry(TwipsRect(240, 240, 8535, 3615));
    redLog->setReadOnly(true);
    redLog->setLineWrapMode(QTextEdit::NoWrap);
    redLog->setAcceptRichText(false);
    redLog->setTabChangesFocus(true);
    QPalette logPalette = redLog->palette();
    // The log's background takes the window's button colour.
    logPalette.setColor(QPalette::Base, palette().color(QPalette::Button));
    redLog->setPalette(logPalette);
    // The log writer is made only once redLog exists, as it writes into that view.
    log_ = std::make_unique<Demo2Log>(redLog);

    cmdStart = new QPushButton(QString::fromUtf8(Demo2Texts::StartCaption), this);
    cmdStart->setObjectName(QStringLiteral("cmdStart"));
    cmdStart->setGeometry(TwipsRect(4560, 4080, 2000, 500));
    QFont startFont(QString::fromUtf8(Demo2Texts::NormalFace));
    startFont.setPointSizeF(8.25);
    startFont.setBold(true);
    cmdStart->setFont(startFont);
    cmdStart->setDefault(true);

    cmdCancel = new QPushButton(QString::fromUtf8(Demo2Texts::CancelCaption), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(TwipsRect(6840, 4080, 2000, 500));
    // Abbrechen is enabled only for the length of a run, so Esc and closing the window request an
    // abort only then.
    cmdCancel->setEnabled(false);

    lblTime = new QLabel(this);
    lblTime->setObjectName(QStringLiteral("lblTime"));
    lblTime->setGeometry(TwipsRect(240, 3960, 2535, 495));

    setTabOrder(redLog, cmdStart);
    setTabOrder(cmdStart, cmdCancel);
    redLog->setFocus();

    connect(cmdStart, &QPushButton::clicked, this, &frmMain::cmdStart_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmMain::cmdCancel_Click);
    // A plain window has no default and cancel buttons of its own: the keys click them
    // while they are enabled.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, [this] {
            // Testing isEnabled keeps Return from starting a run while one is under way.
            if (cmdStart->isEnabled()) cmdStart->click();
        });
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] {
        if (cmdCancel->isEnabled()) cmdCancel->click();
    });

    // In the centre of the screen when it first shows.
    if (const QScreen* where = screen()) move(where->availableGeometry().center() - rect().center());
}

frmMain::~frmMain() = default;

QString frmMain::LogText() const { return log_->LogText(); }

void frmMain::cmdStart_Click() {
    if (running_) return;  // Start is disabled during a run; a direct call must not nest one
    running_ = true;
    cmdStart->setEnabled(false);
    cmdCancel->setEnabled(true);
    // Each run starts as Failed with no cause; only a script that returns in full sets Completed,
    // and NoteFailure then keeps the first cause of this run.
    lastOutcome_ = demoshared::RunOutcome::Failed;
    lastFailure_.clear();
    // Lets the buttons repaint in their new states before the run blocks in component calls.
    DoEvents();
    // The handler of this method: any error of the run ends here, without a message;
    // what it was is kept for LastRunFailure().
    try {
        Action();
    } catch (const TRunTimeError& error) {
        // The abort number is the stop signal: its cause, if any, was noted where the abort was
        // requested or the error line was logged, so it is not noted again.
        if (error.Number() != Demo2Texts::AbortNumber) NoteFailure(error.Description());
    } catch (const automation::AutomationError& error) {
        NoteFailure(error.message());
    } catch (const std::exception& error) {
        NoteFailure(QString::fromUtf8(error.what()));
    }
    cmdStart->setEnabled(true);
    cmdCancel->setEnabled(false);
    running_ = false;
    emit RunFinished();
}

// Only the flag is set; the running wait acts on it after its next event processing. Action clears
// FAbort after its server test, so a request made before then is dropped.
void frmMain::cmdCancel_Click() { FAbort = true; }

void frmMain::NoteFailure(const QString& cause) {
    // Only Completed is turned into Failed; NotInstalled and ServerRunning stay. A failing Done
    // after a full script thus ends as Failed through cmdStart_Click.
    if (lastOutcome_ == demoshared::RunOutcome::Completed) lastOutcome_ = demoshared::RunOutcome::Failed;
    // The first cause wins: after the abort line is noted, no later error of that run replaces it.
    if (lastFailure_.isEmpty()) lastFailure_ = cause;
}

void frmMain::Form_QueryUnload() {
    // Closing is never refused; during a run it only requests the abort, and the event is accepted
    // at once.
    if (cmdCancel->isEnabled()) cmdCancel_Click();
}

void frmMain::closeEvent(QCloseEvent* event) {
    Form_QueryUnload();
    event->accept();
}

// --- The run: start-up tests, the script, the end step, the error test, the listing ---

ComponentRef frmMain::CreateControlComponent() {
    QObject* root = automation::CreateComponent(componentClassId_);  // raises when there is none
    auto* factory = qobject_cast<zc::IZarnikDataComponentFactory*>(root);
    // qobject_cast gives null when the root object does not offer the factory interface.
    if (!factory)
        throw TRunTimeError(zc::StatusCode::NoInterface,
                            Text(T::NoClassFactory).arg(componentClassId_));
    zc::IZarnikDataComponent* component = nullptr;
    const zc::Status status = factory->CreateInstance(&component);
    // A success status with a null component also ends creation; the error then carries that
    // success status as its number.
    if (zc::IsFailure(status) || !component)
        throw TRunTimeError(status, Text(T::ComponentNotCreated).arg(componentClassId_));
    return ComponentRef(component);
}

void frmMain::Check(zc::Status status) {
    // Success returns at once; on failure the component's own text replaces the generic
    // description only when that query succeeds and gives a non-empty text. While FControl is
    // still empty the generic text is used.
    if (!zc::IsFailure(status)) return;
    OwnedText why;
    QString description = Text(T::ComponentCallFailed);
    if (FControl && !zc::IsFailure(FControl->LastFailureText(why.out())) && !why.toQString().isEmpty())
        description = why.toQString();
    throw TRunTimeError(status, description);
}

bool frmMain::IsBusy() {
    // Any answer other than VFalse counts as busy; a failing query raises through Check rather
    // than answering.
    zc::VBool busy = zc::VFalse;
    Check(FControl->IsBusy(&busy));
    return busy != zc::VFalse;
}

// cmdStart_Click and handler B drop this number without noting a failure.
void frmMain::RaiseAbort() { throw TRunTimeError(T::AbortNumber, Text(T::AbortDescription)); }

void frmMain::ShowMessage(const char* text) { ShowMessage(Text(text)); }

void frmMain::ShowMessage(const QString& text) {
    // exec runs its own event loop, so events, the Abbrechen button among them, are handled while
    // the box is shown.
    QMessageBox box(QMessageBox::NoIcon, Text(T::ProgramTitle), text, QMessageBox::Ok, this);
    box.exec();
}

void frmMain::Action() {
    // Taken before the component is created, so the elapsed time includes start-up.
    FStartTime = platform::TimeOfDayNow();
    try {
        FControl = CreateControlComponent();  // the previous run's component goes here
    } catch (...) {
        lastOutcome_ = demoshared::RunOutcome::NotInstalled;  // the component itself is missing
        // The outcome stays NotInstalled, as NoteFailure in cmdStart_Click changes only Completed.
        throw;
    }

    zc::VBool running = zc::VFalse;
    Check(FControl->IsServerRunning(&running));
    if (running != zc::VFalse) {
        lastOutcome_ = demoshared::RunOutcome::ServerRunning;
        NoteFailure(Text(T::ServerRunning));
        ShowMessage(T::ServerRunning);
        // The run ends here, before Init and Done are called.
        RaiseAbort();
    }
    // Cleared only after the server test, so the flag covers the rest of this run alone.
    FAbort = false;

    // Handler A: Init failing means the server is not (properly) installed, unless
    // a process holds the server's name and does not answer.
    try {
        Check(FControl->Init());
    } catch (const TRunTimeError& error) {
        lastOutcome_ = demoshared::RunOutcome::NotInstalled;
        if (error.Number() == zc::StatusCode::AutomationFailure) {
            // A process holds the server's name but does not answer: the text names it.
            NoteFailure(error.Description());
            ShowMessage(error.Description());
        } else {
            NoteFailure(Text(T::NotInstalled) + QLatin1Char(' ') + error.Description());
            ShowMessage(T::NotInstalled);
        }
        // An Init failure ends the run before Done is called.
        RaiseAbort();
    }

    // Handler B: whatever ends the script, the end step follows. Nothing is shown;
    // a failure that the log does not name is kept for LastRunFailure().
    try {
        RunScript();
        // Set before Done, so a failing Done still turns the outcome into Failed.
        lastOutcome_ = demoshared::RunOutcome::Completed;
    } catch (const TRunTimeError& error) {
        if (error.Number() != T::AbortNumber) NoteFailure(error.Description());
    } catch (const std::exception& error) {
        NoteFailure(QString::fromUtf8(error.what()));
    }
    // Done lies outside handler B: it runs after a full, failed or aborted script, and its own
    // failure leaves Action for cmdStart_Click.
    Check(FControl->Done());
}

void frmMain::RunScript() {
    OwnedText drives, directory, name;
    zc::VBool flag = zc::VFalse;

    AddLogStatus(Text(T::FindLocalDrives));
    // Each step logs what it is about to do, makes the call, waits when the call works in the
    // background, then tests the component's error flag; the first failure ends the script by
    // exception.
    Check(FControl->GetLocalDrives(drives.out()));
    CheckForErrors();
    AddLogStatus(Text(T::DrivesAre) + drives.toQString());

    AddLogStatus(Text(T::ChangeLocal));
    {
        // The argument text lives in an inner scope, so it is freed right after the call returns
        // and before the wait.
        const OwnedText folder(zc::AutoStringFromQString(Text(T::LocalFolder)));
        Check(FControl->ChangeLocalDirectory(folder.get()));
    }
    WaitUntilReady();
    CheckForErrors();

    AddLogStatus(Text(T::FindLocalDirectory));
    Check(FControl->GetLocalDirectory(directory.out()));
    CheckForErrors();
    AddLogStatus(Text(T::LocalDirectoryIs) + directory.toQString());

    AddLogStatus(Text(T::ReadDirectoryOf) + directory.toQString());
    Check(FControl->ReadLocalDirectory());
    WaitUntilReady();
    CheckForErrors();
    PrintDirectoryOutput();

    AddLogStatus(Text(T::Dial) + Text(T::DemoNumber));
    {
        const OwnedText number(zc::AutoStringFromQString(Text(T::DemoNumber)));
        // One empty text serves as both of the Connect arguments that stay blank.
        const OwnedText empty(zc::AutoStringFromQString(QString()));
        Check(FControl->Connect(number.get(), empty.get(), empty.get(), T::ConnectOptions));
    }
    WaitUntilReady();
    CheckForErrors();

    Check(FControl->GetRemoteName(name.out()));  // shown without an error test
    AddLogStatus(Text(T::ConnectedWith) + name.toQString());

    AddLogStatus(Text(T::FindRemoteDrives));
    Check(FControl->GetRemoteDrives(drives.out()));
    CheckForErrors();
    AddLogStatus(Text(T::DrivesAre) + drives.toQString());

    AddLogStatus(Text(T::FindLongNames));
    Check(FControl->LongFileNamesSupported(&flag));
    CheckForErrors();
    // Any value other than VFalse reads as yes.
    AddLogStatus(Text(flag != zc::VFalse ? T::LongNamesYes : T::LongNamesNo));

    AddLogStatus(Text(T::FindRemoteDirectory));
    Check(FControl->GetRemoteDirectory(directory.out()));
    CheckForErrors();
    AddLogStatus(Text(T::RemoteDirectoryIs) + directory.toQString());

    AddLogStatus(Text(T::ReadRemote));
    Check(FControl->ReadRemoteDirectory());
    WaitUntilReady();
    CheckForErrors();
    PrintDirectoryOutput();

    AddLogStatus(Text(T::ChangeRemote) + Text(T::RemoteFolder));
    {
        const OwnedText folder(zc::AutoStringFromQString(Text(T::RemoteFolder)));
        Check(FControl->ChangeRemoteDirectory(folder.get()));
    }
    WaitUntilReady();
    CheckForErrors();

    AddLogStatus(Text(T::FindRemoteDirectory));
    Check(FControl->GetRemoteDirectory(directory.out()));
    CheckForErrors();
    AddLogStatus(Text(T::RemoteDirectoryIs) + directory.toQString());

    AddLogStatus(Text(T::ReadDirectoryOf) + directory.toQString());
    Check(FControl->ReadRemoteDirectory());
    WaitUntilReady();
    CheckForErrors();
    PrintDirectoryOutput();

    AddLogStatus(Text(T::DownloadFile) + Text(T::FileToDownload) + Text(T::DownloadNote));
    {
        const OwnedText file(zc::AutoStringFromQString(Text(T::FileToDownload)));
        Check(FControl->Download(file.get(), zc::VFalse));
    }
    WaitUntilReady();
    CheckForErrors();

    AddLogStatus(Text(T::Hangup));
    Check(FControl->Disconnect());
    WaitUntilReady();
    CheckForErrors();

    AddLogStatus(Text(T::Finished));
    // Two empty lines set this run's log apart from the next.
    AddLogNewLine();
    AddLogNewLine();
}

void frmMain::WaitUntilReady() {
    // Ready returns to the script; Aborted becomes the stop signal.
    if (waitLoop_.WaitUntilReady() == Demo2WaitLoop::Result::Aborted) RaiseAbort();
}

void frmMain::CheckForErrors() {
    zc::VBool occurred = zc::VFalse;
    Check(FControl->ErrorOccurred(&occurred));
    // A clear error flag lets the script go on.
    if (occurred == zc::VFalse) return;
    OwnedText text;
    Check(FControl->ErrorText(text.out()));
    // An empty error text is logged as the generic unknown error.
    if (text.toQString().isEmpty()) {
        NoteFailure(Text(T::UnknownError));
        AddLogError(Text(T::UnknownError));
    } else {
        // The text is asked for a second time and that answer is the one logged,
        // as the program has always done.
        OwnedText again;
        Check(FControl->ErrorText(again.out()));
        NoteFailure(again.toQString());
        AddLogError(again.toQString());
    }
    // Every path with an error ends in the stop signal, so the error is noted and logged here and
    // the handlers do not note it again.
    RaiseAbort();
}

void frmMain::PrintDirectoryOutput() {
    AddLogStartDirListing();
    ListingRecord record;
    for (;;) {
        // The result starts as NoEntry, so a call that leaves it unset ends the listing.
        int32_t result = zc::GetNextDirEntryResult::NoEntry;
        Check(FControl->GetNextDirEntry(&record.info, &result));
        if (result == zc::GetNextDirEntryResult::NoEntry) break;
        // Each entry is printed as it comes; the loop ends only on NoEntry or when Check raises.
        AddLogDirListingItem(record.info);
    }
    AddLogEndDirListing();
}
