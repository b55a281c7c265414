// ZarnikDemo: program start. Registers the callback type library, shows frmMain
// and runs the event loop; answers the switches REGSERVER and UNREGSERVER
// (with "-" or "/", any case) by registering or unregistering the type library
// and ending; with --unattended runs the demo once on its own.
#include <cstdio>
#include <optional>

#include <QApplication>
#include <QCommandLineParser>
#include <QPushButton>
#include <QTextEdit>

#include "AutomationError.h"
#include "DemoTexts.h"
#include "GermanQtTexts.h"
#include "QuietQtNotices.h"
#include "RuntimeDirectory.h"
#include "TypeLibrary.h"
#include "UnattendedRun.h"
#include "ZarnikDataMessageHandler.h"
#include "dlgMain.h"

namespace {

enum class RegistrationSwitch { Register, Unregister };

std::optional<RegistrationSwitch> FindRegistrationSwitch(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        QString argument = QString::fromLocal8Bit(argv[i]);
        if (!argument.startsWith(QLatin1Char('-')) && !argument.startsWith(QLatin1Char('/'))) continue;
        while (argument.startsWith(QLatin1Char('-')) || argument.startsWith(QLatin1Char('/'))) argument.remove(0, 1);
        if (argument.compare(QLatin1String("regserver"), Qt::CaseInsensitive) == 0) return RegistrationSwitch::Register;
        if (argument.compare(QLatin1String("unregserver"), Qt::CaseInsensitive) == 0)
            return RegistrationSwitch::Unregister;
    }
    return std::nullopt;
}

int AnswerRegistrationSwitch(int argc, char** argv, RegistrationSwitch registrationSwitch) {
    QCoreApplication app(argc, argv);
    try {
        const automation::TypeLibrary& library = TZarnikDataMessageHandler::TypeLibrary();
        if (registrationSwitch == RegistrationSwitch::Register)
            automation::RegisterTypeLibrary(library);
        else
            automation::UnregisterTypeLibrary(library);
        return 0;
    } catch (const automation::AutomationError& error) {
        std::fprintf(stderr, "%s\n", error.message().toLocal8Bit().constData());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::EnsureRuntimeDirectory();
    platform::QuietQtNotices();
    if (const auto registrationSwitch = FindRegistrationSwitch(argc, argv))
        return AnswerRegistrationSwitch(argc, argv, *registrationSwitch);

    demoshared::PrepareUnattendedPlatform(argc, argv);
    QApplication app(argc, argv);
    platform::InstallGermanQtTexts(app);
    QApplication::setApplicationName(QStringLiteral("ZarnikDemo"));
    // The application's title; the window's caption is the same text, so Qt adds nothing to it.
    QApplication::setApplicationDisplayName(QString::fromUtf8(DemoTexts::Caption));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Demo des Übertragungs-Steuerelements: wählt die Demo-Station an und führt das feste Skript\n"
        "Schritt für Schritt aus. Versteht auch -REGSERVER und -UNREGSERVER (oder /REGSERVER,\n"
        "/UNREGSERVER): meldet die Typbibliothek des Rückrufobjekts an oder ab und endet.\n\n") + demoshared::ExitCodesHelp());
    parser.addHelpOption();
    demoshared::AddUnattendedOptions(parser);
    demoshared::ProcessCommandLine(parser, app);
    const demoshared::UnattendedOptions unattended =
        demoshared::UnattendedOptionsFrom(parser, QApplication::applicationName());

    // Servers are reached on the session bus through automation's default
    // local-server creator (automation/bus); there is no hook to install.

    // The server calls back through the type library's interface; make it known.
    try {
        automation::RegisterTypeLibrary(TZarnikDataMessageHandler::TypeLibrary());
    } catch (const automation::AutomationError& error) {
        std::fprintf(stderr, "%s\n", error.message().toLocal8Bit().constData());
    }

    TfrmMain frmMain;
    std::optional<demoshared::UnattendedRun> run;
    if (unattended.enabled) {
        run.emplace(
            &frmMain, [&frmMain] { frmMain.btnStart->click(); }, [&frmMain] { frmMain.btnAbort->click(); },
            [&frmMain] { return frmMain.LogText(); }, unattended);
        QObject::connect(&frmMain, &TfrmMain::RunFinished, &*run, [&run, &frmMain] {
            run->Finish(frmMain.LastRunOutcome(), frmMain.LastRunFailure());
        });
        run->Begin();
    } else {
        frmMain.show();
    }
    return app.exec();
}
