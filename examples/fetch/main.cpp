// zarnikdata-fetch: connects to a station, lists a remote folder and downloads a
// file into a local folder, through the transfer control.
//
//   zarnikdata-fetch [NUMBER [REMOTE-FOLDER [FILE [LOCAL-FOLDER]]]]
//
// Defaults: 0815-4711, C:\TOOLS\ZDATASCR, ZARSCR32.EXE, the current folder.
// Each request is waited for at most ZARNIK_FETCH_TIMEOUT_S seconds (default 120).
// Exit status: 0 done, 1 the server refused or failed (its German text is
// printed), 2 the server did not finish in time, 3 the server cannot be reached
// or stopped answering.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QDir>

#include <ZarnikData/AutomationError.h>
#include <ZarnikData/ZarnikDataControl.h>

namespace {

enum ExitStatus { Done = 0, Refused = 1, TimedOut = 2, Unreachable = 3 };

// Runs one request to its end; false (with the message printed) when it failed.
template <typename Request>
bool Run(TZarnikDataControl& control, const char* what, int timeoutSeconds, ExitStatus& status, Request request) {
    request();
    // Sleeps in the event loop, where the server's messages arrive, within the bound.
    if (!control.WaitForCompletion(timeoutSeconds * 1000)) {
        std::fprintf(stderr, "%s: Der Server hat nach %d Sekunden nicht geantwortet.\n", what, timeoutSeconds);
        control.Abort();
        status = TimedOut;
        return false;
    }
    if (control.ErrorOccurred()) {
        std::fprintf(stderr, "%s: Fehler %d: %s\n", what, static_cast<int>(control.ErrorCode()),
                     control.ErrorText().c_str());
        status = Refused;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The control needs an application object on the thread that uses it.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto arg = [&](int i, const char* fallback) {
        return args.size() > i ? args.at(i).toStdString() : std::string(fallback);
    };
    const std::string number = arg(1, "0815-4711");
    const std::string remoteFolder = arg(2, "C:\\TOOLS\\ZDATASCR");
    const std::string file = arg(3, "ZARSCR32.EXE");
    const std::string localFolder = arg(4, QDir::currentPath().toUtf8().constData());
    const int timeout = qEnvironmentVariableIsSet("ZARNIK_FETCH_TIMEOUT_S")
                            ? qEnvironmentVariableIntValue("ZARNIK_FETCH_TIMEOUT_S")
                            : 120;

    ExitStatus status = Done;
    try {
        TZarnikDataControl control;
        if (!Run(control, "Lokales Verzeichnis", timeout, status,
                 [&] { control.ChangeLocalDirectory(localFolder); }) ||
            !Run(control, "Verbinden", timeout, status, [&] { control.Connect(number, "", "", 5); }))
            return status;

        if (Run(control, "Verzeichnis wechseln", timeout, status,
                [&] { control.ChangeRemoteDirectory(remoteFolder); }) &&
            Run(control, "Verzeichnis lesen", timeout, status, [&] { control.ReadRemoteDirectory(); })) {
            std::printf("Verzeichnis %s:\n", remoteFolder.c_str());
            TZarnikDataFileInfo info;
            while (control.GetNextDirEntry(info) != DirEntryResult::NoEntry) {
                if (info.Kind == DirEntryResult::Directory) std::printf("  <DIR>       %s\n", info.Name.c_str());
                else std::printf("  %10ld  %s\n", static_cast<long>(info.Size), info.Name.c_str());
            }
            if (Run(control, "Herunterladen", timeout, status, [&] { control.Download(file, false); }))
                std::printf("%s geladen nach %s\n", file.c_str(), localFolder.c_str());
        }
        // Hang up also after a failure; a failure to hang up is reported too.
        ExitStatus hangUp = Done;
        Run(control, "Trennen", timeout, hangUp, [&] { control.Disconnect(); });
        if (status == Done) status = hangUp;
    } catch (const automation::AutomationError& error) {
        std::fprintf(stderr, "Der Server ist nicht erreichbar: %s\n", qPrintable(error.message()));
        return Unreachable;
    }
    return status;
}
