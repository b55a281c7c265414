// An unattended run of a demo window: nobody at the screen. Once the event loop
// runs, Start is pressed for the user; message boxes are written to stdout and
// answered with their default button; when the run has finished, the log goes to
// stdout as plain text, a PNG picture of the window is saved and its path
// printed, and the application is asked to end.
//
// The demo program wires it: call PrepareUnattendedPlatform before creating the
// application, add the options to its parser, and hand UnattendedRun the window,
// a function that presses Start, a function giving the log text, and call
// Finish() when the run is over. UI thread only.
#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>

class QCommandLineParser;
class QWidget;

namespace demoshared {

// Before the application object exists: when argv asks for an unattended run (or
// for help) and
// there is no display (neither DISPLAY nor WAYLAND_DISPLAY) and no platform was
// chosen, selects Qt's offscreen platform.
void PrepareUnattendedPlatform(int argc, char** argv);

// Adds --unattended and --screenshot <path> to a program's command line.
void AddUnattendedOptions(QCommandLineParser& parser);

struct UnattendedOptions {
    bool enabled = false;
    QString screenshotPath;  // where the picture goes; a default when not given
};
// Reads the options after parser.process(); `programName` names the default picture.
UnattendedOptions UnattendedOptionsFrom(const QCommandLineParser& parser, const QString& programName);

class UnattendedRun : public QObject {
    Q_OBJECT
public:
    UnattendedRun(QWidget* window, std::function<void()> pressStart, std::function<QString()> logText,
                  UnattendedOptions options, QObject* parent = nullptr);
    ~UnattendedRun() override;

    // Shows the window and presses Start as soon as the event loop runs.
    void Begin();
    // The run is over: print the log, save the picture, quit the application with
    // `exitCode` (a picture that cannot be saved makes it 1). Runs once.
    void Finish(int exitCode = 0);

    // Where the picture was saved, empty until Finish.
    QString SavedPicture() const { return savedPicture_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    std::function<void()> pressStart_;
    std::function<QString()> logText_;
    UnattendedOptions options_;
    QString savedPicture_;
    bool finished_ = false;
};

}  // namespace demoshared
