/*
 * Runs one helper connection. It reads the password line, logs in with a control and session of
 * its own, then takes G lines one at a time and downloads each file, answering on stdout with C,
 * P, D and F lines. Stdin is read without blocking through a socket notifier, so the event loop
 * keeps running while the parent is silent, and the control's notifications and Ctrl-C's pipe are
 * still handled. A failed file is told and the loop goes on; any automation error ends the helper
 * as ServerGone.
 */
#include "Helper.h"

#include <ZarnikData/AutomationError.h>
#include <ZarnikData/ZarnikDataControl.h>
#include <ZarnikData/ZarnikDataControlNotifier.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <string>

#include "HelperProtocol.h"
#include "Interrupt.h"
#include "Password.h"
#include "ProgressLine.h"
#include "RemotePath.h"
#include "Session.h"
#include "Texts.h"

namespace cli {

namespace {

// stdin line by line, read from the event loop, so that the control's messages are
// taken while the parent has nothing for this helper.
class InputLines {
public:
    // Stdin is made non-blocking so that Read can drain it until EAGAIN without ever stalling the
    // event loop.
    InputLines() : notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { Read(); });
    }
    // The next line, without its line break; false at the end of the input.
    bool Next(QByteArray& line) {
        for (;;) {
            // Complete lines already in the buffer are handed out first; only when none is left
            // does it wait for more input. Example: a buffer of "G a\nG b" yields "G a" and keeps
            // "G b" until its line break arrives.
            const qsizetype end = buffer_.indexOf('\n');
            if (end >= 0) {
                line = buffer_.left(end);
                buffer_.remove(0, end + 1);
                return true;
            }
            // At the end of the input, a last piece without a line break is not returned.
            if (ended_) return false;
            // Sleeps until any event comes (stdin data, a control message, the interrupt pipe),
            // then looks at the buffer again.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

private:
    void Read() {
        char chunk[4096];
        // Reads until the descriptor has nothing more, so that one activation takes in everything
        // available.
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got > 0) {
                buffer_.append(chunk, got);
                continue;
            }
            // Zero bytes is the end of the input, and so is any error but EAGAIN or EINTR; the
            // notifier is switched off so that it stops firing on an ended descriptor.
            if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                ended_ = true;
                notifier_.setEnabled(false);
            }
            // EINTR (a SIGINT during the read, since Interrupt installs its handler without
            // SA_RESTART) retries; EAGAIN means the descriptor is drained.
            if (got < 0 && errno == EINTR) continue;
            return;
        }
    }

    QSocketNotifier notifier_;
    QByteArray buffer_;
    bool ended_ = false;
};

// Flushed at once, because the parent acts on each answer as it comes and stdout into a pipe is
// otherwise buffered.
void Tell(const QList<QByteArray>& fields) {
    const QByteArray line = helper::Line(fields);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void TellFailure(const Failure& failure) {
    // The exit code goes as a decimal number and the message percent-encoded, so blanks in the
    // message do not split the line's fields.
    Tell({"F", QByteArray::number(ToInt(failure.code)), helper::Field(failure.message)});
}

}  // namespace

int RunHelper(const Invocation& invocation) {
    KeepSecret();  // its first line is the password
    Interrupt interrupt;
    ProgressLine progress(false);  // the parent draws it from this helper's P lines
    InputLines input;
    QByteArray line;
    // The first line must be "L " and the password; anything else, or no input at all, ends the
    // helper with Usage before any connection is made.
    if (!input.Next(line) || !line.startsWith("L ")) return ToInt(ExitCode::Usage);
    std::string password = helper::Text(line.mid(2)).toStdString();
    // Overwrites the line's bytes once the password is copied out, so that it does not linger in
    // the buffer.
    line.fill('\0');
    ExitCode result = ExitCode::Done;
    try {
        TZarnikDataControl control;
        Session session(control, interrupt, progress);
        // P lines are sent only when the helper was started with --progress.
        if (invocation.helperProgress)
            QObject::connect(control.Notifier(), &TZarnikDataControlNotifier::TransferProgress,
                             control.Notifier(), [](qint64 done, qint64 total) {
                                 Tell({"P", QByteArray::number(done), QByteArray::number(total)});
                             });
        try {
            std::optional<std::string> secret(password);
            Wipe(password);
            session.Connect(invocation.number, invocation.user, std::move(secret));
        } catch (const Failure& failure) {
            TellFailure(failure);
            return ToInt(failure.code);
        }
        // C tells the parent that the helper is connected and ready for G lines.
        Tell({"C"});
        QString remote, local;  // where the control stands; empty: not known
        while (input.Next(line)) {
            const QList<QByteArray> fields = helper::Fields(line);
            // Every line must have exactly six fields and begin with G; anything else ends the
            // helper with Usage at once.
            if (fields.size() != 6 || fields[0] != "G") return ToInt(ExitCode::Usage);
            const QString remoteFolder = helper::Text(fields[3]);
            const QString localFolder = helper::Text(fields[4]);
            const QString name = helper::Text(fields[5]);
            try {
                // The folder is forgotten before it is changed, so if the change throws, the next
                // line tries the change again rather than taking the folder as set.
                if (remote != remoteFolder) {
                    remote.clear();
                    session.ChangeRemoteDirectory(remoteFolder, remoteFolder);
                    remote = remoteFolder;
                }
                if (local != localFolder) {
                    local.clear();
                    session.ChangeLocalDirectory(localFolder);
                    local = localFolder;
                }
                // MOVE is true only for the field "1"; SIZE goes through toLongLong, which gives 0
                // for text that is not a number.
                session.Download(name, fields[1] == "1", RemotePath::Join(remoteFolder, name),
                                 fields[2].toLongLong());
                Tell({"D"});
            } catch (const Failure& failure) {
                TellFailure(failure);
                // One file's failure does not end the helper: later G lines still run, and the
                // exit code is the code of the last failure.
                result = failure.code;
            }
        }
        // Hangs up unless the last failure was ServerGone.
        if (result != ExitCode::ServerGone) session.Disconnect();
    } catch (const automation::AutomationError& error) {
        Wipe(password);
        const Failure failure{ExitCode::ServerGone, Texts::ServerUnreachable(error.message())};
        TellFailure(failure);
        return ToInt(failure.code);
    }
    return ToInt(result);
}

}  // namespace cli
