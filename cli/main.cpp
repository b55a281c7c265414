// zarnik: lists folders of a ZARNIK!data station, fetches files from it and
// sends files to it, for people and scripts, on the transfer control's public
// API alone.
#include <ZarnikData/AutomationError.h>
#include <ZarnikData/ZarnikDataControl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <optional>
#include <string>

#include "Batch.h"
#include "CommandLine.h"
#include "Commands.h"
#include "Interrupt.h"
#include "Output.h"
#include "Password.h"
#include "PhoneBookList.h"
#include "ProgressLine.h"
#include "Session.h"
#include "Texts.h"

using namespace cli;

namespace {

void Complain(const QString& message) { Output::Complain(message); }

// Reads the password file and, for Batch, opens the batch file before the control is created, so a
// bad path ends with a Usage exit before any server is asked. Inside, a Failure from Connect or a
// command becomes that failure's exit code; an AutomationError goes to the outer handler.
int Run(const Invocation& invocation) {
    std::optional<std::string> password;
    if (!invocation.passwordFile.isEmpty()) {
        QString error;
        // An empty optional means the file could not be read, with the reason left in error.
        password = ReadPasswordFile(invocation.passwordFile, error);
        if (!password) {
            Complain(error);
            return ToInt(ExitCode::Usage);
        }
    }
    Batch batch;
    if (invocation.command == Invocation::Command::Batch) {
        QString error;
        if (!batch.Open(invocation.batchFile, error)) {
            Complain(error);
            return ToInt(ExitCode::Usage);
        }
    }

    Interrupt interrupt;
    // Drawn only when not quiet and stderr is a terminal; with stderr piped to a file or script,
    // isatty gives no 1 and nothing is redrawn.
    ProgressLine progress(!invocation.quiet && ::isatty(STDERR_FILENO) == 1);
    try {
        TZarnikDataControl control;  // finds or starts the server on the session bus
        Session session(control, interrupt, progress);
        // Stays Done unless a caught Failure or the batch's result replaces it.
        ExitCode result = ExitCode::Done;
        try {
            session.Connect(invocation.number, invocation.user, std::move(password));
            Commands commands(session, invocation.command == Invocation::Command::Batch);
            switch (invocation.command) {
                case Invocation::Command::List:
                    commands.List(invocation.remotePath);
                    break;
                case Invocation::Command::Get:
                    commands.Get({invocation.remotePath, invocation.target, invocation.recursive,
                                  invocation.move});
                    break;
                case Invocation::Command::Put:
                    commands.Put({invocation.localPath, invocation.target, invocation.recursive,
                                  invocation.move});
                    break;
                default:
                    // Any command not matched above runs the batch file opened earlier, and
                    // Batch::Run's answer becomes the exit code.
                    result = batch.Run(commands);
                    break;
            }
        } catch (const Failure& failure) {
            Complain(failure.message);
            result = failure.code;
        }
        // With the server gone there is no one to hang up; an AutomationError thrown by Disconnect
        // still reaches the outer handler.
        if (result != ExitCode::ServerGone) session.Disconnect();
        return ToInt(result);
    } catch (const automation::AutomationError& error) {
        // Wiped first so the message does not share a line with a half-drawn progress line.
        progress.Wipe();
        Complain(Texts::ServerUnreachable(error.message()));
        // A pending Ctrl-C request makes the exit Interrupted instead of ServerGone.
        return ToInt(interrupt.Requested() ? ExitCode::Interrupted : ExitCode::ServerGone);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Invocation invocation;
    QString error;
    // mid(1) drops the program's own name; on a parse error the usage hint follows the message and
    // nothing else runs.
    if (!ParseCommandLine(app.arguments().mid(1), invocation, error)) {
        Complain(error);
        Complain(Texts::UsageHint());
        return ToInt(ExitCode::Usage);
    }
    // Help and Version only print to stdout and exit 0, before any control is created.
    if (invocation.command == Invocation::Command::Help) {
        std::fputs(qPrintable(Texts::Help()), stdout);
        return 0;
    }
    if (invocation.command == Invocation::Command::Version) {
        std::fputs(qPrintable(Texts::Version()), stdout);
        return 0;
    }
    if (invocation.command == Invocation::Command::Stations)  // read here: no server is asked
        return ToInt(PhoneBookList::Print(PhoneBookList::Folders()));
    return Run(invocation);
}
