// A client in a process of its own, for tests that give it another locale than
// the server's: lists a local folder through the transfer control and prints
// each entry's name and its date and time as the control read them, one line
// each ("NAME yyyy-MM-dd HH:mm:ss"; 1899-12-30 where a date could not be read).
//
// Run: zarnik_locale_client FOLDER   (on the session bus of its environment)
#include <cmath>
#include <cstdio>

#include <QCoreApplication>
#include <QDateTime>

#include "AutomationError.h"
#include "LocaleDateTime.h"
#include "ZarnikDataControl.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) return 2;
    try {
        TZarnikDataControl control;
        const auto wait = [&] { return control.WaitForCompletion(60000) && !control.ErrorOccurred(); };
        control.ChangeLocalDirectory(argv[1]);
        if (!wait()) return 3;
        control.ReadLocalDirectory();
        if (!wait()) return 4;
        TZarnikDataFileInfo info;
        while (control.GetNextDirEntry(info) != DirEntryResult::NoEntry) {
            const QDateTime read(platform::DecodeDate(info.DateTime), platform::DecodeTime(info.DateTime));
            std::printf("%s %s\n", info.Name.c_str(), qPrintable(read.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        }
    } catch (const automation::AutomationError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 5;
    }
    return 0;
}
