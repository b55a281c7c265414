// zarnikdata-fetch: connects to a station, lists a remote folder and downloads a
// file into a local folder, through the transfer control. It learns everything
// from the control's signals and waits with WaitForCompletion alone.
//
//   zarnikdata-fetch [NUMMER [FERN-ORDNER [DATEI [LOKALER-ORDNER]]]]
//   zarnikdata-fetch -h | --help
//
// Defaults: 0815-4711, C:\TOOLS\ZDATASCR, ZARSCR32.EXE, the current folder. A file of
// that name in LOCAL-FOLDER is replaced. Each request is waited for at most
// ZARNIK_FETCH_TIMEOUT_S seconds (default 120).
// Exit status, the same codes as the demos': 0 done, 1 the server refused or failed
// (its German text is printed), 2 the command line cannot be read, 4 the server
// cannot be reached or stopped answering, 6 a request did not end in time (it was
// aborted).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <ZarnikData/AutomationError.h>
#include <ZarnikData/ZarnikDataControl.h>
#include <ZarnikData/ZarnikDataControlNotifier.h>

namespace {

enum ExitStatus { Done = 0, Refused = 1, Usage = 2, Unreachable = 4, TimedOut = 6 };

const char UsageText[] =
    "Aufruf: zarnikdata-fetch [NUMMER [FERN-ORDNER [DATEI [LOKALER-ORDNER]]]]\n"
    "Wählt NUMMER an (Vorgabe 0815-4711), liest FERN-ORDNER (C:\\TOOLS\\ZDATASCR), holt DATEI\n"
    "(ZARSCR32.EXE) nach LOKALER-ORDNER (der aktuelle Ordner) und legt auf. Jeder Auftrag wartet\n"
    "höchstens ZARNIK_FETCH_TIMEOUT_S Sekunden (120).\n"
    "\n"
    "Rückgabewerte:\n"
    "  0  erledigt\n"
    "  1  der Server lehnte ab oder ein Auftrag schlug fehl (sein Text steht auf stderr)\n"
    "  2  die Befehlszeile ist nicht lesbar\n"
    "  4  der Server ist nicht erreichbar oder antwortet nicht mehr\n"
    "  6  ein Auftrag endete nicht in der Zeit und wurde abgebrochen\n";

// How the last request ended, as the signals told it.
struct Outcome {
    bool succeeded = false;
    qint32 code = 0;
    QString text;
};

// Runs one request to its end; false (with the message printed) when it failed.
// Every request call is followed by exactly one RequestFinished or RequestRefused,
// delivered at the latest before WaitForCompletion answers true.
template <typename Request>
bool Run(TZarnikDataControl& control, Outcome& outcome, const char* what, int timeoutSeconds, ExitStatus& status,
         Request request) {
    outcome = Outcome();
    request();
    // Sleeps in the event loop, where the server's messages arrive, within the bound.
    if (!control.WaitForCompletion(timeoutSeconds * 1000)) {
        std::fprintf(stderr, "%s: Der Server hat nach %d Sekunden nicht geantwortet.\n", what, timeoutSeconds);
        control.Abort();
        status = TimedOut;
        return false;
    }
    if (!outcome.succeeded) {
        std::fprintf(stderr, "%s: Fehler %d: %s\n", what, static_cast<int>(outcome.code), qPrintable(outcome.text));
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
    for (const QString& given : args.mid(1)) {
        if (given == QLatin1String("-h") || given == QLatin1String("--help")) {
            std::fputs(UsageText, stdout);
            return Done;
        }
        if (given.startsWith(QLatin1Char('-'))) {
            std::fprintf(stderr, "Unbekannte Option \"%s\".\n\n%s", qPrintable(given), UsageText);
            return Usage;
        }
    }
    if (args.size() > 5) {
        std::fprintf(stderr, "Zu viele Argumente.\n\n%s", UsageText);
        return Usage;
    }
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
        Outcome outcome;
        TZarnikDataControlNotifier* notifier = control.Notifier();
        QObject::connect(notifier, &TZarnikDataControlNotifier::RequestFinished,
                         [&](bool succeeded, qint32 code, const QString& text) { outcome = {succeeded, code, text}; });
        QObject::connect(notifier, &TZarnikDataControlNotifier::RequestRefused,
                         [&](qint32 code, const QString& text) { outcome = {false, code, text}; });
        // A listing streams in: print its entries as they come, directories first in each batch.
        QObject::connect(notifier, &TZarnikDataControlNotifier::EntriesQueued, [&](int, int) {
            TZarnikDataFileInfo info;
            while (control.GetNextDirEntry(info) != DirEntryResult::NoEntry) {
                if (info.Kind == DirEntryResult::Directory) std::printf("  <DIR>          %s\n", info.Name.c_str());
                else std::printf("  %13lld  %s\n", static_cast<long long>(info.FullSize), info.Name.c_str());
            }
        });
        QObject::connect(notifier, &TZarnikDataControlNotifier::ServerGone, [](const QString& reason) {
            std::fprintf(stderr, "Der Server ist nicht mehr erreichbar: %s\n", qPrintable(reason));
        });

        if (!Run(control, outcome, "Lokales Verzeichnis", timeout, status,
                 [&] { control.ChangeLocalDirectory(localFolder); }) ||
            !Run(control, outcome, "Verbinden", timeout, status, [&] { control.Connect(number, "", "", 5); }))
            return status;

        if (Run(control, outcome, "Verzeichnis wechseln", timeout, status,
                [&] { control.ChangeRemoteDirectory(remoteFolder); })) {
            std::printf("Verzeichnis %s:\n", remoteFolder.c_str());
            if (Run(control, outcome, "Verzeichnis lesen", timeout, status, [&] { control.ReadRemoteDirectory(); }) &&
                Run(control, outcome, "Herunterladen", timeout, status, [&] { control.Download(file, false); }))
                std::printf("%s geladen nach %s\n", file.c_str(), localFolder.c_str());
        }
        // Hang up also after a failure; a failure to hang up is reported too.
        ExitStatus hangUp = Done;
        Run(control, outcome, "Trennen", timeout, hangUp, [&] { control.Disconnect(); });
        if (status == Done) status = hangUp;
    } catch (const automation::AutomationError& error) {
        std::fprintf(stderr, "Der Server ist nicht erreichbar: %s\n", qPrintable(error.message()));
        return Unreachable;
    }
    return status;
}
