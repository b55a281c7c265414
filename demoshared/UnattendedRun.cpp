/*
 * Implements the unattended-run support the demo programs share: choosing a display platform
 * before the application exists, registering and reading the command-line options, and driving one
 * run. UnattendedRun filters events for the whole application so it can answer message boxes,
 * presses Start from a queued timer and arms the time limit. The window's owner then calls Finish,
 * which prints the log, saves the picture and exits with a code. Finish and the time-limit path
 * share finished_, timedOut_ and exitCode_, so whichever comes first decides the report.
 */
#include "UnattendedRun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace demoshared {
namespace {

// The texts an unattended run prints, besides the log.
namespace Texts {
// Held as UTF-8 bytes and turned into QString with fromUtf8 where used, since some hold non-ASCII
// letters; %1 is filled by QString::arg.
inline constexpr char PictureSaved[] = "Bild des Fensters: %1";
inline constexpr char PictureNotSaved[] = "Bild des Fensters konnte nicht gespeichert werden: %1";
inline constexpr char RunEndedEarly[] = "Der Lauf endete vor \"Fertig!\".";
inline constexpr char TimeLimitPassed[] = "Die Zeitgrenze des Laufs von %1 s ist überschritten; Abbruch wurde gedrückt.";
inline constexpr char NoEndAfterAbort[] = "Der Lauf endete auch %1 s nach dem Abbruch nicht; das Programm wird beendet.";
inline constexpr char BadTimeLimit[] = "--time-limit erwartet eine ganze Zahl von Sekunden (0: ohne Grenze), nicht \"%1\".";
}  // namespace Texts

// Shared by AddUnattendedOptions and UnattendedOptionsFrom, so the option registered and the
// option read are spelled the same.
const QString kUnattended = QStringLiteral("unattended");
const QString kScreenshot = QStringLiteral("screenshot");
const QString kTimeLimit = QStringLiteral("time-limit");

// fwrite of the raw bytes keeps a text holding a NUL byte whole, which a %s format would cut. Each
// line is flushed, so it is already out if the process later ends without unwinding.
void PrintLine(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

void PrepareUnattendedPlatform(int argc, char** argv) {
    // Asking for help needs no display either.
    bool unattended = false;
    // Raw argv, since no parser exists yet; only exact matches count, so forms such as
    // "--unattended=1" are not seen here.
    for (int i = 1; i < argc; ++i)
        for (const char* option : {"--unattended", "-unattended", "--help", "-h", "-?", "--help-all"})
            if (std::strcmp(argv[i], option) == 0) unattended = true;
    // A platform chosen in QT_QPA_PLATFORM always wins. For example, "demo --help" with neither
    // DISPLAY nor WAYLAND_DISPLAY set gets offscreen.
    if (!unattended || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void AddUnattendedOptions(QCommandLineParser& parser) {
    parser.addOption({kUnattended,
                      QStringLiteral("Führt die Demo einmal ohne Benutzer aus: drückt Start, beantwortet "
                                     "Meldungen, schreibt das Protokoll auf stdout, speichert ein Bild des "
                                     "Fensters und endet. Ohne Bildschirm wird das Fenster unsichtbar "
                                     "(offscreen) gezeichnet.")});
    parser.addOption({kScreenshot,
                      QStringLiteral("Mit --unattended: wohin das PNG-Bild des Fensters kommt "
                                     "(sonst <temp>/<Programm>.png)."),
                      QStringLiteral("Pfad")});
    // The help text takes its numbers from the constants, here 300 seconds and code 6.
    parser.addOption({kTimeLimit,
                      QStringLiteral("Mit --unattended: so viele Sekunden darf der Lauf dauern (Vorgabe: %1, "
                                     "0: ohne Grenze); danach wird Abbruch gedrückt, und das Programm endet mit "
                                     "Code %2.")
                          .arg(kDefaultTimeLimitSeconds)
                          .arg(ExitCode::TimeLimit),
                      QStringLiteral("Sekunden")});
}

// Built from the ExitCode constants, so the help cannot disagree with the codes actually returned.
QString ExitCodesHelp() {
    return QStringLiteral(
        "Rückgabewerte eines Laufs mit --unattended:\n"
        "  %1  der Lauf kam bis \"Fertig!\"\n"
        "  %2  der Lauf endete vor \"Fertig!\" (ein Schritt schlug fehl, wurde abgebrochen, oder der Server "
        "ging)\n"
        "  %3  die Befehlszeile ist nicht lesbar\n"
        "  %4  das Fenster des Servers ist schon offen (\"Zarnik!data läuft schon.\")\n"
        "  %5  der Server ist nicht installiert oder lässt sich nicht starten\n"
        "  %6  der Lauf kam bis \"Fertig!\", aber das Bild des Fensters ließ sich nicht speichern\n"
        "  %7  der Lauf überschritt seine Zeitgrenze (--time-limit), Abbruch wurde gedrückt\n"
        "Warum ein Lauf scheiterte, steht auf stderr.")
        .arg(ExitCode::Completed)
        .arg(ExitCode::RunFailed)
        .arg(ExitCode::Usage)
        .arg(ExitCode::ServerRunning)
        .arg(ExitCode::NotInstalled)
        .arg(ExitCode::PictureNotSaved)
        .arg(ExitCode::TimeLimit);
}

void ProcessCommandLine(QCommandLineParser& parser, const QCoreApplication& app) {
    // Parsing first lets an unreadable command line end with ExitCode::Usage; process() then only
    // acts on what the parser answers itself, such as help.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(parser.errorText()));
        std::exit(ExitCode::Usage);
    }
    // Help, version and anything else the parser answers itself.
    parser.process(app);
}

UnattendedOptions UnattendedOptionsFrom(const QCommandLineParser& parser, const QString& programName) {
    UnattendedOptions options;
    options.enabled = parser.isSet(kUnattended);
    options.screenshotPath = parser.value(kScreenshot);
    // With no --screenshot, the picture goes to the system temp folder, e.g.
    // <temp>/ZarnikDemo2.png.
    if (options.screenshotPath.isEmpty())
        options.screenshotPath = QDir::temp().filePath(programName + QStringLiteral(".png"));
    if (parser.isSet(kTimeLimit)) {
        bool ok = false;
        const QString given = parser.value(kTimeLimit);
        // Examples: "90" gives 90, "0" gives no limit, and "abc", "-5" or "90000" end the program
        // with code 2.
        options.timeLimitSeconds = given.toInt(&ok);
        // Beyond a day the timer's milliseconds would overflow; nobody waits that long anyway.
        if (!ok || options.timeLimitSeconds < 0 || options.timeLimitSeconds > 24 * 3600) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(QString::fromUtf8(Texts::BadTimeLimit).arg(given)));
            std::exit(ExitCode::Usage);
        }
    }
    return options;
}

UnattendedRun::UnattendedRun(QWidget* window, std::function<void()> pressStart, std::function<void()> pressAbort,
                             std::function<QString()> logText, UnattendedOptions options, QObject* parent)
    : QObject(parent),
      window_(window),
      pressStart_(std::move(pressStart)),
      pressAbort_(std::move(pressAbort)),
      logText_(std::move(logText)),
      options_(std::move(options)) {
    // Installed on the application rather than the window, so message boxes from any window are
    // seen, including ones created later.
    qApp->installEventFilter(this);
}

UnattendedRun::~UnattendedRun() {
    // qApp is null once the application object is gone, so removal is skipped then.
    if (qApp) qApp->removeEventFilter(this);
}

void UnattendedRun::Begin() {
    if (window_) window_->show();
    // Queued: the server's calls into the program are held back until the event
    // loop has started, so the run must begin from inside it.
    QTimer::singleShot(0, this, [this] {
        if (pressStart_) pressStart_();
    });
    // A limit of 0 arms no timer; 300 seconds arms one of 300000 ms.
    if (options_.timeLimitSeconds > 0)
        QTimer::singleShot(options_.timeLimitSeconds * 1000, this, &UnattendedRun::TimeLimitReached);
}

void UnattendedRun::TimeLimitReached() {
    // A run that already finished is left alone; otherwise timedOut_ makes the later Finish report
    // ExitCode::TimeLimit whatever outcome the window gives.
    if (finished_) return;
    timedOut_ = true;
    if (pressAbort_) pressAbort_();
    // Abbruch ends a run at its next wait. One that hangs past that too (inside a
    // call that never returns) still gets its report; then the program ends here,
    // since its event loop may never come back to quit.
    QTimer::singleShot(kAbortGraceSeconds * 1000, this, [this] {
        if (finished_) return;
        // Reported as Failed, but timedOut_ is set, so Finish stores ExitCode::TimeLimit in
        // exitCode_.
        Finish(RunOutcome::Failed, QString::fromUtf8(Texts::NoEndAfterAbort).arg(kAbortGraceSeconds));
        std::fflush(nullptr);
        // _Exit neither flushes stdio nor runs destructors, hence the fflush just before.
        std::_Exit(exitCode_);
    });
}

void UnattendedRun::Finish(RunOutcome outcome, const QString& cause) {
    if (finished_) return;
    finished_ = true;
    // Examples: a timed-out run reported Completed still exits 6; a completed run whose picture
    // fails exits 5; a failed run whose picture fails keeps 1.
    int exitCode = timedOut_ ? ExitCode::TimeLimit : ExitCodeOf(outcome);
    if (logText_) PrintLine(logText_());
    if (window_) {
        // grab() renders the widget itself, so a picture is also taken under the offscreen
        // platform.
        const QPixmap picture = window_->grab();
        if (picture.save(options_.screenshotPath, "PNG")) {
            PrintLine(QString::fromUtf8(Texts::PictureSaved).arg(QDir(options_.screenshotPath).absolutePath()));
        } else {
            PrintLine(QString::fromUtf8(Texts::PictureNotSaved)
                          .arg(options_.screenshotPath));
            if (exitCode == ExitCode::Completed) exitCode = ExitCode::PictureNotSaved;
        }
    }
    if (timedOut_) {
        const QString passed = QString::fromUtf8(Texts::TimeLimitPassed).arg(options_.timeLimitSeconds);
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(QCoreApplication::applicationName()), qUtf8Printable(passed));
    }
    if (outcome != RunOutcome::Completed) {
        // A failure given without a cause still gets a line on stderr.
        const QString why = cause.isEmpty() ? QString::fromUtf8(Texts::RunEndedEarly) : cause;
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(QCoreApplication::applicationName()), qUtf8Printable(why));
        std::fflush(stderr);
    }
    // Kept for the grace-timer path, which ends the process with _Exit instead of through the
    // event loop.
    exitCode_ = exitCode;
    // Queued, so whatever handler called us unwinds first.
    QTimer::singleShot(0, qApp, [exitCode] { QCoreApplication::exit(exitCode); });
}

bool UnattendedRun::eventFilter(QObject* watched, QEvent* event) {
    // A message box would wait for a user forever: report it and answer it.
    if (event->type() == QEvent::Show) {
        // The Show event of a QMessageBox is caught; the title and text are printed as "[title]
        // text" before the box is answered.
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            PrintLine(QStringLiteral("[%1] %2").arg(box->windowTitle(), box->text()));
            // The answer is queued so the box finishes showing first; the QPointer guard skips a
            // box deleted before the queued call runs.
            QPointer<QMessageBox> guard(box);
            QTimer::singleShot(0, box, [guard] {
                if (!guard) return;
                QAbstractButton* button = guard->defaultButton();
                // The escape button is the fallback; a box with neither button is rejected.
                if (!button) button = guard->escapeButton();
                if (button)
                    button->click();
                else
                    guard->reject();
            });
        }
    }
    // The event goes on unchanged, so the box still shows as usual.
    return QObject::eventFilter(watched, event);
}

}  // namespace demoshared
