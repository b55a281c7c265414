// ZarnikDemo2: shows frmMain and ends when it has been closed. With --unattended
// it presses Start itself, prints the log and saves a picture of the window.
#include <QApplication>
#include <QCommandLineParser>

#include "Demo2Texts.h"
#include "UnattendedRun.h"
#include "frmMain.h"

int main(int argc, char** argv) {
    demoshared::PrepareUnattendedPlatform(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZarnikDemo2"));
    QApplication::setApplicationDisplayName(QString::fromUtf8(Demo2Texts::ProgramTitle));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Zarnik Demo: the transfer control as a component"));
    parser.addHelpOption();
    demoshared::AddUnattendedOptions(parser);
    parser.process(app);
    const demoshared::UnattendedOptions options =
        demoshared::UnattendedOptionsFrom(parser, QApplication::applicationName());

    frmMain window;
    if (!options.enabled) {
        window.show();
        return QApplication::exec();
    }
    demoshared::UnattendedRun unattended(
        &window, [&window] { window.cmdStart_Click(); }, [&window] { return window.LogText(); }, options);
    QObject::connect(&window, &frmMain::RunFinished, &unattended, [&unattended] { unattended.Finish(); });
    unattended.Begin();
    return QApplication::exec();
}
