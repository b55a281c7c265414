// Compiled with the public headers' folder and QtCore alone on the include path,
// included as a program includes them: the public headers show the public surface
// and need nothing else.
#include <ZarnikData/ZarnikDataControl.h>
#include <ZarnikData/ZarnikDataControlNotifier.h>
#include <ZarnikData/ZarnikDataFileInfo.h>

bool PublicHeaderCheck(TZarnikDataControl& control) {
    TZarnikDataFileInfo info;
    TZarnikDataLeftOut leftOut;
    if (!control.GetLeftOutEntries(leftOut) || leftOut.Count < 0) return false;
    QObject::connect(control.Notifier(), &TZarnikDataControlNotifier::RequestFinished, [](bool, qint32, const QString&) {});
    QObject::connect(control.Notifier(), &TZarnikDataControlNotifier::FileEnded,
                     [](const QString&, qint32, const QString&, qint64) {});
    QObject::connect(control.Notifier(), &TZarnikDataControlNotifier::FilesProgress, [](qint64, qint64, qint64, qint64) {});
    control.DownloadFiles({"TOOLS\\X.EXE"}, TZarnikDataControl::FilesTree | TZarnikDataControl::FilesGoOn);
    return control.WaitForCompletion(0) && control.GetNextDirEntry(info) == DirEntryResult::NoEntry;
}
