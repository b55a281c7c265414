// zarnikdata-server: a stand-in for the outside file-transfer server. It serves
// ZarnikData.Document on the session bus so that the transfer control and the
// demos run against a real server process. See README.md.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "GermanQtTexts.h"
#include "LineTiming.h"
#include "LocalSide.h"
#include "QuietQtNotices.h"
#include "ServerApplication.h"
#include "RuntimeDirectory.h"
#include "ServerWindow.h"
#include "SessionBus.h"
#include "ServiceRegistration.h"

namespace {

// Options that mean no window will be shown; looked at before the application
// object exists, as a bus-activated server may run where there is no display.
bool RunsWithoutWindow(int argc, char** argv) {
    // Every entry here either ends the program before a window could appear (registration, help,
    // version) or asks for none (the bus activation flag), so any one of them lets the server
    // start without a display.
    static const char* const headless[] = {ServiceRegistration::ActivatedFlag, "--regserver", "--unregserver",
                                           "--help", "-h", "-?", "--help-all", "--version", "-v"};
    // Index 0 is the program name and is skipped; only whole arguments that match exactly count,
    // so a form such as --stations=--help does not.
    for (int i = 1; i < argc; ++i)
        for (const char* option : headless)
            if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

// The stations folder is chosen in this order: --stations, then ZARNIK_SERVER_STATIONS, then the
// share folder beside the installed binary, then the source tree's folder built in at compile
// time.
QString StationsFolder(const QCommandLineParser& parser, const QCommandLineOption& option) {
    // A relative value is resolved against the current working directory, not against the binary's
    // folder.
    if (parser.isSet(option)) return QFileInfo(parser.value(option)).absoluteFilePath();
    const QString fromEnvironment = qEnvironmentVariable("ZARNIK_SERVER_STATIONS");
    if (!fromEnvironment.isEmpty()) return QFileInfo(fromEnvironment).absoluteFilePath();
    // For a binary in /opt/z/bin this is /opt/z/bin/../share/zarnikdata-server/stations, which
    // cleanPath below turns into /opt/z/share/zarnikdata-server/stations.
    const QString installed =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/zarnikdata-server/stations");
    if (QFileInfo(installed).isDir()) return QDir::cleanPath(installed);
    // This last fallback is returned without checking that the folder exists.
    return QStringLiteral(ZARNIK_SOURCE_STATIONS);
}

// The user's own phone book, $XDG_CONFIG_HOME/zarnikdata/stations (~/.config
// without it), asked after the installed stations; none when --stations or
// ZARNIK_SERVER_STATIONS name the one folder to use.
QString UserStationsFolder(const QCommandLineParser& parser, const QCommandLineOption& option) {
    // An empty string here tells the server that there is no second folder of stations.
    if (parser.isSet(option) || !qEnvironmentVariable("ZARNIK_SERVER_STATIONS").isEmpty()) return QString();
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require; with
    // XDG_CONFIG_HOME=cfg the result is ~/.config/zarnikdata/stations.
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(config + QStringLiteral("/zarnikdata/stations"));
}

// --drive-c, else ZARNIK_SERVER_DRIVE_C, else $XDG_DATA_HOME/zarnikdata/drive_c.
QString DriveCFolder(const QCommandLineParser& parser, const QCommandLineOption& option) {
    // Unlike StationsFolder, both the option and the environment value are cleaned, so "a/../b"
    // becomes an absolute path ending in "/b".
    if (parser.isSet(option)) return QDir::cleanPath(QFileInfo(parser.value(option)).absoluteFilePath());
    const QString fromEnvironment = qEnvironmentVariable("ZARNIK_SERVER_DRIVE_C");
    if (!fromEnvironment.isEmpty()) return QDir::cleanPath(QFileInfo(fromEnvironment).absoluteFilePath());
    return LocalSide::DefaultDriveC();
}

// Any non-empty value other than exactly "0" turns instant mode on, so "1", "yes" and even "false"
// all enable it.
bool InstantWanted(const QCommandLineParser& parser, const QCommandLineOption& option) {
    const QByteArray value = qgetenv("ZARNIK_SERVER_INSTANT");
    return parser.isSet(option) || (!value.isEmpty() && value != "0");
}

// Every client's transfer holds a few files open; as servers do, the server
// takes all the descriptors it may have (the hard limit) rather than the
// default soft limit, which a few dozen clients would use up.
void RaiseFileLimit() {
    rlimit limit{};
    // If the limits cannot be read, or the soft limit already equals the hard one, nothing is
    // changed.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    // This fails when the hard limit, for example RLIM_INFINITY, is more than the kernel allows
    // one process.
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) return;
    // An unlimited hard limit can still be above what the kernel grants one process.
    QFile most(QStringLiteral("/proc/sys/fs/nr_open"));
    bool read = false;
    // If the file cannot be opened or does not hold a number, `read` stays false and the soft
    // limit is left where it was.
    const rlim_t nrOpen = most.open(QIODevice::ReadOnly) ? most.readAll().trimmed().toULongLong(&read) : 0;
    // For example, with an unlimited hard limit and nr_open at 1048576, the soft limit becomes
    // 1048576. The result of this second try is not checked.
    if (read && nrOpen < limit.rlim_max) {
        limit.rlim_cur = nrOpen;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    RaiseFileLimit();
    platform::EnsureRuntimeDirectory();  // quietly, as a desktop session would have it
    platform::QuietQtNotices();
    // This is decided from the raw argv, because the choice between QApplication and
    // QCoreApplication has to be made before any parser can run.
    const bool forPerson = !RunsWithoutWindow(argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (forPerson) app = std::make_unique<QApplication>(argc, argv);
    else app = std::make_unique<QCoreApplication>(argc, argv);
    // The name and version are set before parser.process(), so that --version prints them.
    QCoreApplication::setApplicationName(QStringLiteral("zarnikdata-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    platform::InstallGermanQtTexts(*app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Ersatz für den Dateiübertragungs-Server ZARNIK!data: bietet ZarnikData.Document auf dem\n"
        "Sitzungsbus an. Ohne Optionen gestartet zeigt er sein Fenster; der Bus startet ihn mit\n"
        "--activated. Das lokale Laufwerk C: ist der Ordner $XDG_DATA_HOME/zarnikdata/drive_c\n"
        "(ohne XDG_DATA_HOME ~/.local/share/zarnikdata/drive_c), beim ersten Gebrauch angelegt;\n"
        "--drive-c oder ZARNIK_SERVER_DRIVE_C wählen einen anderen. POSIX-Pfade gelten, wie sie sind."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption activated(QStringLiteral("activated"),
                                       QStringLiteral("Vom Bus gestartet: kein Fenster zeigen."));
    const QCommandLineOption instant(QStringLiteral("instant"),
                                     QStringLiteral("Jeden Auftrag sofort abschließen (dennoch "
                                                    "asynchron), wie mit ZARNIK_SERVER_INSTANT=1."));
    const QCommandLineOption stations(QStringLiteral("stations"),
                                      QStringLiteral("Ordner mit den Stationen (sonst "
                                                     "ZARNIK_SERVER_STATIONS, sonst die mitgelieferten und die "
                                                     "eigenen in $XDG_CONFIG_HOME/zarnikdata/stations)."),
                                      QStringLiteral("Ordner"));
    const QCommandLineOption regserver(QStringLiteral("regserver"),
                                       QStringLiteral("Die Dienstdatei, mit der der Bus "
                                                      "ZarnikData.Document startet, in "
                                                      "$XDG_DATA_HOME/dbus-1/services anlegen, dann enden."));
    const QCommandLineOption unregserver(QStringLiteral("unregserver"),
                                         QStringLiteral("Diese Dienstdatei entfernen, dann enden."));
    const QCommandLineOption driveC(QStringLiteral("drive-c"),
                                    QStringLiteral("Ordner, der das lokale Laufwerk C: ist "
                                                   "(sonst ZARNIK_SERVER_DRIVE_C, sonst %1).")
                                        .arg(LocalSide::DefaultDriveC()),
                                    QStringLiteral("Ordner"));
    parser.addOptions({activated, instant, stations, driveC, regserver, unregserver});
    // process() prints help or the version and exits the program when asked for them, and it also
    // exits on an unknown option, so everything after this line runs with valid options.
    parser.process(*app);

    // Registration is handled before any bus connection or server is made, and the program then
    // returns. If both options are given, --regserver wins.
    if (parser.isSet(regserver) || parser.isSet(unregserver)) {
        QString error;
        QString report;
        const bool done = parser.isSet(regserver) ? ServiceRegistration::Register(&report, &error)
                                                  : ServiceRegistration::Unregister(&report, &error);
        if (!done) {
            qCritical("%s", qPrintable(error));
            return 1;
        }
        // The report goes to stdout and errors go through qCritical, so scripts can tell them
        // apart.
        std::fprintf(stdout, "%s\n", qPrintable(report));
        return 0;
    }

    // ServerContext is filled in field order: bus, line timing, stations folder, user stations
    // folder, drive C folder.
    const ServerContext context{platform::SessionBus(),
                                InstantWanted(parser, instant) ? LineTiming::Instant() : LineTiming::DialUp(),
                                StationsFolder(parser, stations), UserStationsFolder(parser, stations),
                                DriveCFolder(parser, driveC)};
    // The server is created before the window so the window can be connected to its signals.
    // Because `window` is declared after `server`, the window is destroyed first.
    ServerApplication server(context);
    std::unique_ptr<ServerWindow> window;
    if (forPerson) {
        // The server, not the last window, decides when to end: objects keep it.
        static_cast<QApplication*>(app.get())->setQuitOnLastWindowClosed(false);
        window = std::make_unique<ServerWindow>();
        QObject::connect(&server, &ServerApplication::activity, window.get(), &ServerWindow::addActivity);
        QObject::connect(&server, &ServerApplication::objectCountChanged, window.get(),
                         &ServerWindow::setObjectCount);
        QObject::connect(window.get(), &ServerWindow::shownChanged, &server, &ServerApplication::setWindowShown);
        // The lambda holds `server` by reference. That is sound because the window it is given to
        // is destroyed before the server.
        window->setTransferSource([&server] {
            std::vector<ServerWindow::Transfer> shown;
            // Only each transfer's name and its done and total counts are copied into the window's
            // own type.
            for (const ServerApplication::Transfer& transfer : server.runningTransfers())
                shown.push_back({transfer.name, transfer.done, transfer.total});
            return shown;
        });
    }
    QString error;
    // If start fails, the program returns 1 before the window is ever shown.
    if (!server.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    // The window is shown only after the server has started successfully.
    if (window) window->show();
    return app->exec();
}
