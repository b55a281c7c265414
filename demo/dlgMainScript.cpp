// The demo script: one run's fixed sequence of control operations, and the
// desktop folder it starts from.
#include <QDir>
#include <QStandardPaths>

#include "DemoTexts.h"
#include "ZarnikDataControl.h"
#include "dlgMain.h"

namespace {

QString Text(const char* text) { return QString::fromUtf8(text); }
QString Text(const char* format, const std::string& value) {
    return QString::fromUtf8(format).arg(QString::fromStdString(value));
}

}  // namespace

std::string GetSpecialFolder(int folderId) {
    if (folderId != CSIDL_DESKTOPDIRECTORY) return std::string();
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QDir(desktop).exists()) return QDir::toNativeSeparators(desktop).toStdString();
    return QDir::toNativeSeparators(QDir::homePath()).toStdString();
}

// Every step logs what it does, calls the control and then tests its error state; steps that run
// on in the background first wait in WaitUntilReady. A failing test or an abort throws
// TSilentAbort, which skips the remaining steps. FControl must exist for the whole script.
void TfrmMain::RunScript() {
    const std::string localFolder = GetSpecialFolder(CSIDL_DESKTOPDIRECTORY);
    const std::string number = DemoTexts::DemoNumber;
    const std::string remoteDirectory = DemoTexts::RemoteDemoDirectory;
    const std::string file = DemoTexts::DemoFile;
    std::string drives, path, name;

    // 1
    AddLogStatus(Text(DemoTexts::FindLocalDrives));
    // The drives come back in the call's own argument, so the error test follows it directly,
    // without a wait.
    FControl->GetLocalDrives(drives);
    CheckForErrors();
    AddLogStatus(Text(DemoTexts::AvailableDrives, drives));
    // 2
    AddLogStatus(Text(DemoTexts::ChangeLocalDir, localFolder));
    FControl->ChangeLocalDirectory(localFolder);
    // WaitUntilReady returns only once the control is no longer busy, so the error test that
    // follows sees how the finished step ended.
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
    // Lists the entries that the read just gathered, so it comes only after the wait and the error
    // test.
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
    // drives is reused here and overwritten; the local drives were already logged in step 1.
    FControl->GetRemoteDrives(drives);
    CheckForErrors();
    AddLogStatus(Text(DemoTexts::AvailableDrives, drives));
    // 8
    AddLogStatus(Text(DemoTexts::FindLongNames));
    // The answer is taken first and only counts once CheckForErrors has passed.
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
    // Reads the directory again into path, which shows the result of the change in step 11.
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
    AddLogNewLine();
    AddLogNewLine();
}

// Fills entry again and again until GetNextDirEntry reports NoEntry. Any other result counts as an
// entry, so an empty directory gives only the opening and closing frame.
void TfrmMain::PrintDirectoryOutput() {
    AddLogStartDirListing();
    TZarnikDataFileInfo entry;
    while (FControl->GetNextDirEntry(entry) != DirEntryResult::NoEntry) AddLogDirListingItem(entry);
    AddLogEndDirListing();
}
