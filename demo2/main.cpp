// ZarnikDemo2: shows frmMain and ends when it has been closed. With --unattended
// it presses Start itself, prints the log and saves a picture of the window.
#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
#include <QPushButton>

#include "Demo2Texts.h"
#include "GermanQtTexts.h"
#include "QuietQtNotices.h"
#include "RuntimeDirectory.h"
#include "UnattendedRun.h"
#include "frmMain.h"

int main(int argc, char** argv) {
    platform::EnsureRuntimeDirectory();
    platform::QuietQtNotices();
    demoshared::PrepareUnattendedPlatform(argc, argv);
    QApplication app(argc, argv);
    platform::InstallGermanQtTexts(app);
    QApplication::setApplicationName(QStringLiteral("ZarnikDemo2"));
    QApplication::setApplicationDisplayName(QString::fromUtf8(Demo2Texts::ProgramTitle));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Zarnik Demo: das Übertragungs-Steuerelement als Komponente\n\n") +
                                     demoshared::ExitCodesHelp());
    parser.addHelpOption();
    demoshared::AddUnattendedOptions(parser);
    demoshared::ProcessCommandLine(parser, app);
    const demoshared::UnattendedOptions options =
        demoshared::UnattendedOptionsFrom(parser, QApplication::applicationName());

    frmMain window;
    if (!options.enabled) {
        // The window shows no error of a run; the cause goes to stderr.
        QObject::connect(&window, &frmMain::RunFinished, &window, [&window] {
            if (window.LastRunOutcome() != demoshared::RunOutcome::Completed && !window.LastRunFailure().isEmpty())
                std::fprintf(stderr, "ZarnikDemo2: %s\n", qUtf8Printable(window.LastRunFailure()));
        });
        window.show();
        return QApplication::exec();
    }
    // Abbrechen as a person clicks it: only while it is enabled.
    const auto pressCancel = [&window] {
        if (auto* cancel = window.findChild<QPushButton*>(QStringLiteral("cmdCancel"))) cancel->click();
    };
    demoshared::UnattendedRun unattended(
        &window, [&window] { window.cmdStart_Click(); }, pressCancel, [&window] { return window.LogText(); },
        options);
    QObject::connect(&window, &frmMain::RunFinished, &unattended, [&unattended, &window] {
        unattended.Finish(window.LastRunOutcome(), window.LastRunFailure());
    });
    unattended.Begin();
    return QApplication::exec();
}
