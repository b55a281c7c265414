// An unattended run of a demo window: nobody at the screen. Once the event loop
// runs, Start is pressed for the user; message boxes are written to stdout and
// answered with their default button; when the run has finished, the log goes to
// stdout as plain text, a PNG picture of the window is saved and its path
// printed, and the application is asked to end. A run that outlasts its time
// limit (--time-limit) is stopped as a person would stop it: Abbruch is pressed,
// and the program ends with ExitCode::TimeLimit.
//
// The demo program wires it: call PrepareUnattendedPlatform before creating the
// application, add the options to its parser, and hand UnattendedRun the window,
// a function that presses Start, one that presses Abbruch, a function giving the
// log text, and call Finish() with the run's outcome when the run is over. UI
// thread only.
#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "RunOutcome.h"

class QCommandLineParser;
class QCoreApplication;
class QWidget;

namespace demoshared {

// Before the application object exists: when argv asks for an unattended run (or
// for help) and
// there is no display (neither DISPLAY nor WAYLAND_DISPLAY) and no platform was
// chosen, selects Qt's offscreen platform.
void PrepareUnattendedPlatform(int argc, char** argv);

// Adds --unattended, --screenshot <path> and --time-limit <seconds> to a program's
// command line.
void AddUnattendedOptions(QCommandLineParser& parser);

// The exit codes of an unattended run, as a paragraph for --help.
QString ExitCodesHelp();

// As QCommandLineParser::process, but a command line that cannot be read ends the
// program with ExitCode::Usage, so that it is never taken for a failed run.
void ProcessCommandLine(QCommandLineParser& parser, const QCoreApplication& app);

// How long an unattended run may take, in seconds, unless --time-limit says otherwise.
inline constexpr int kDefaultTimeLimitSeconds = 300;
// How long a run may go on after Abbruch was pressed at its time limit before the
// program ends without it: above the windows' own grace for an abort request.
inline constexpr int kAbortGraceSeconds = 60;

struct UnattendedOptions {
    bool enabled = false;
    QString screenshotPath;  // where the picture goes; a default when not given
    int timeLimitSeconds = kDefaultTimeLimitSeconds;  // 0: no limit
};
// Reads the options after parser.process(); `programName` names the default picture.
// A time limit that is not a whole number of seconds ends the program with ExitCode::Usage.
UnattendedOptions UnattendedOptionsFrom(const QCommandLineParser& parser, const QString& programName);

class UnattendedRun : public QObject {
    Q_OBJECT
public:
    UnattendedRun(QWidget* window, std::function<void()> pressStart, std::function<void()> pressAbort,
                  std::function<QString()> logText, UnattendedOptions options, QObject* parent = nullptr);
    ~UnattendedRun() override;

    // Shows the window, presses Start as soon as the event loop runs and starts
    // the time limit.
    void Begin();
    // The run is over: print the log, save the picture, write `cause` (why the run
    // did not complete) to stderr, and quit the application with the outcome's exit
    // code (ExitCode::PictureNotSaved for a completed run whose picture could not be
    // saved, ExitCode::TimeLimit for a run stopped at its time limit). Runs once.
    void Finish(RunOutcome outcome, const QString& cause = QString());

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The time limit has passed: Abbruch is pressed; a run that still does not end
    // within kAbortGraceSeconds is finished here and the program ends at once.
    void TimeLimitReached();

    QPointer<QWidget> window_;
    std::function<void()> pressStart_;
    std::function<void()> pressAbort_;
    std::function<QString()> logText_;
    UnattendedOptions options_;
    bool finished_ = false;
    bool timedOut_ = false;
    int exitCode_ = 0;
};

}  // namespace demoshared
