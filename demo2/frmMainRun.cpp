// The run: start-up tests, the script, the end step, waiting, the error test, the
// listing and the stop signal.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>

#include "ComponentFactory.h"
#include "Demo2Texts.h"
#include "LocaleDateTime.h"
#include "RunTimeError.h"
#include "frmMain.h"

namespace zc = ZarnikDataComponent;
namespace T = Demo2Texts;

namespace {

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// Holds a text result of the component and frees it when it goes.
using OwnedText = zc::OwnedAutoString;

// One entry record for a whole listing; its last name is freed however the
// listing ends.
struct ListingRecord {
    zc::TZarnikDataFileInfoRecord info;
    ListingRecord() = default;
    ListingRecord(const ListingRecord&) = delete;
    ListingRecord& operator=(const ListingRecord&) = delete;
    ~ListingRecord() { zc::AutoStringFree(info.Name); }
};

}  // namespace

ComponentRef frmMain::CreateControlComponent() {
    QObject* root = automation::CreateComponent(componentClassId_);  // raises when there is none
    auto* factory = qobject_cast<zc::IZarnikDataComponentFactory*>(root);
    if (!factory)
        throw TRunTimeError(zc::StatusCode::NoInterface,
                            QStringLiteral("Komponente %1 bietet keine Klassenfabrik").arg(componentClassId_));
    zc::IZarnikDataComponent* component = nullptr;
    const zc::Status status = factory->CreateInstance(&component);
    if (zc::IsFailure(status) || !component)
        throw TRunTimeError(status, QStringLiteral("Komponente %1 nicht erzeugt").arg(componentClassId_));
    return ComponentRef(component);
}

void frmMain::Check(zc::Status status) {
    if (!zc::IsFailure(status)) return;
    OwnedText why;
    QString description = Text(T::ComponentCallFailed);
    if (FControl && !zc::IsFailure(FControl->LastFailureText(why.out())) && !why.toQString().isEmpty())
        description = why.toQString();
    throw TRunTimeError(status, description);
}

bool frmMain::IsBusy() {
    zc::VBool busy = zc::VFalse;
    Check(FControl->IsBusy(&busy));
    return busy != zc::VFalse;
}

void frmMain::RaiseAbort() { throw TRunTimeError(T::AbortNumber, Text(T::AbortDescription)); }

void frmMain::ShowMessage(const char* text) {
    QMessageBox box(QMessageBox::NoIcon, Text(T::ProgramTitle), Text(text), QMessageBox::Ok, this);
    box.exec();
}

void frmMain::Action() {
    FStartTime = platform::TimeOfDayNow();
    try {
        FControl = CreateControlComponent();  // the previous run's component goes here
    } catch (...) {
        lastOutcome_ = demoshared::RunOutcome::NotInstalled;  // the component itself is missing
        throw;
    }

    zc::VBool running = zc::VFalse;
    Check(FControl->IsServerRunning(&running));
    if (running != zc::VFalse) {
        lastOutcome_ = demoshared::RunOutcome::ServerRunning;
        NoteFailure(Text(T::ServerRunning));
        ShowMessage(T::ServerRunning);
        RaiseAbort();
    }
    FAbort = false;

    // Handler A: Init failing means the server is not (properly) installed.
    try {
        Check(FControl->Init());
    } catch (const TRunTimeError& error) {
        lastOutcome_ = demoshared::RunOutcome::NotInstalled;
        NoteFailure(Text(T::NotInstalled) + QLatin1Char(' ') + error.Description());
        ShowMessage(T::NotInstalled);
        RaiseAbort();
    }

    // Handler B: whatever ends the script, the end step follows. Nothing is shown;
    // a failure that the log does not name is kept for LastRunFailure().
    try {
        RunScript();
        lastOutcome_ = demoshared::RunOutcome::Completed;
    } catch (const TRunTimeError& error) {
        if (error.Number() != T::AbortNumber) NoteFailure(error.Description());
    } catch (const std::exception& error) {
        NoteFailure(QString::fromUtf8(error.what()));
    }
    Check(FControl->Done());
}

void frmMain::RunScript() {
    OwnedText drives, directory, name;
    zc::VBool flag = zc::VFalse;

    AddLogStatus(Text(T::FindLocalDrives));
    Check(FControl->GetLocalDrives(drives.out()));
    CheckForErrors();
    AddLogStatus(Text(T::DrivesAre) + drives.toQString());

    AddLogStatus(Text(T::ChangeLocal));
    {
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
    AddLogNewLine();
    AddLogNewLine();
}

void frmMain::WaitMessage() {
    // Sleeps until an event arrives (posted events count) and handles it; never spins.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
}

void frmMain::WaitUntilReady() {
    // Sleeping is only right while the component is busy: an idle one sends nothing
    // that would wake the wait, which would then never end.
    bool busy = IsBusy();
    for (;;) {
        double elapsed = platform::TimeOfDayNow() - FStartTime;
        if (elapsed < 0) elapsed += 1.0;  // the run passed midnight
        lblTime->setText(platform::FormatGeneralDateTime(elapsed));
        if (busy) WaitMessage();
        DoEvents();
        if (FAbort) {
            NoteFailure(Text(T::AbortLine));
            AddLogError(Text(T::AbortLine));
            Check(FControl->Abort());
            busy = IsBusy();  // the stop may already have come during the call
            do {
                if (busy) WaitMessage();
                DoEvents();
                busy = IsBusy();
            } while (busy);
            RaiseAbort();
        }
        busy = IsBusy();
        if (!busy) return;
    }
}

void frmMain::CheckForErrors() {
    zc::VBool occurred = zc::VFalse;
    Check(FControl->ErrorOccurred(&occurred));
    if (occurred == zc::VFalse) return;
    OwnedText text;
    Check(FControl->ErrorText(text.out()));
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
    RaiseAbort();
}

void frmMain::PrintDirectoryOutput() {
    AddLogStartDirListing();
    ListingRecord record;
    for (;;) {
        int32_t result = zc::GetNextDirEntryResult::NoEntry;
        Check(FControl->GetNextDirEntry(&record.info, &result));
        if (result == zc::GetNextDirEntryResult::NoEntry) break;
        AddLogDirListingItem(record.info);
    }
    AddLogEndDirListing();
}
