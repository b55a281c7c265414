// Compiled with the control's folder and QtCore alone on the include path: the
// public headers show the public surface and need nothing else.
#include "ZarnikDataControl.h"
#include "ZarnikDataControlNotifier.h"
#include "ZarnikDataFileInfo.h"

bool PublicHeaderCheck(TZarnikDataControl& control) {
    TZarnikDataFileInfo info;
    QObject::connect(control.Notifier(), &TZarnikDataControlNotifier::RequestFinished, [](bool, qint32, const QString&) {});
    return control.WaitForCompletion(0) && control.GetNextDirEntry(info) == DirEntryResult::NoEntry;
}
