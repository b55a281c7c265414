/*
 * Runs the program under test in one of two ways. RunZarnik uses QProcess pipes in a new session
 * that has no controlling terminal. TerminalRun uses a pseudo-terminal made by forkpty. A
 * TerminalRun is started once, driven with WaitFor, Type and Signal, and ended with Finish. Every
 * read goes through ReadSome, which appends to output_, so the positions given to WaitFor refer to
 * everything read so far. Each wait is bounded by HangGuardMs; when it runs out, the child is
 * killed and -1 is reported.
 */
#include "ZarnikRun.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <vector>

namespace cli_test {

QString Result::Report() const {
    // The two-argument arg fills %2 and %3 in one pass, so a percent sign inside the captured
    // output is not taken as a placeholder.
    return QStringLiteral("exit code %1\nstdout:\n%2\nstderr:\n%3").arg(exitCode).arg(out, err);
}

Result RunZarnik(const QStringList& arguments, const QProcessEnvironment& environment,
                 const QString& folder, const QByteArray& input) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    // A session of its own: no terminal, as under cron, whatever terminal the tests run on
    // (zarnik asks for a password on the terminal, not on standard input).
    process.setChildProcessModifier([] { ::setsid(); });
    process.start(QStringLiteral(ZARNIK_PROGRAM), arguments);
    Result result;
    if (!process.waitForStarted(HangGuardMs)) {
        result.err = QStringLiteral("(did not start)");
        return result;
    }
    process.write(input);
    // Closing the write side gives the program end of input, so it cannot sit waiting for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(HangGuardMs)) {
        process.kill();
        // After the kill, the unbounded wait only reaps the child; exitCode stays -1 and the
        // output is dropped.
        process.waitForFinished();
        result.err = QStringLiteral("(did not end)");
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

TerminalRun::~TerminalRun() {
    // A pid that is still set means Finish did not reap the child, so it is killed and reaped
    // here.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
}

bool TerminalRun::Start(const QStringList& arguments, const QProcessEnvironment& environment,
                        const QString& folder) {
    // Everything the child needs is made before the fork: it only execs.
    std::vector<QByteArray> argumentBytes{QByteArray(ZARNIK_PROGRAM)};
    for (const QString& argument : arguments) argumentBytes.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes) argv.push_back(bytes.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    for (const QString& entry : environment.toStringList())
        environmentBytes.push_back(entry.toUtf8());
    std::vector<char*> envp;
    for (QByteArray& bytes : environmentBytes) envp.push_back(bytes.data());
    envp.push_back(nullptr);
    const QByteArray directory = folder.toUtf8();

    // The terminal gets a fixed size of 24 rows by 100 columns, whatever terminal the tests run
    // on.
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 100;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        if (::chdir(directory.constData()) == 0) ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return true;
}

bool TerminalRun::ReadSome(int ms) {
    pollfd watched{master_, POLLIN, 0};
    // A timeout counts as "still open, nothing yet"; only a failed or empty read ends the run.
    if (::poll(&watched, 1, ms) <= 0) return true;
    char buffer[4096];
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;  // EIO: the program and every holder of the terminal are gone
    output_.append(buffer, got);
    return true;
}

bool TerminalRun::WaitFor(const QByteArray& text, qsizetype from) {
    QDeadlineTimer guard(HangGuardMs);
    while (output_.indexOf(text, from) < 0) {
        if (guard.hasExpired() || !ReadSome(100)) return output_.indexOf(text, from) >= 0;
    }
    return true;
}

void TerminalRun::Type(const QByteArray& keys) {
    [[maybe_unused]] const ssize_t written =
        ::write(master_, keys.constData(), static_cast<size_t>(keys.size()));
}

void TerminalRun::Signal(int number) {
    // The check skips kill when pid_ is -1, because kill(-1, …) would signal every process the
    // caller may signal.
    if (pid_ > 0) ::kill(pid_, number);
}

int TerminalRun::Finish() {
    QDeadlineTimer guard(HangGuardMs);
    int status = 0;
    for (;;) {
        // WNOHANG lets the loop keep draining the terminal; otherwise a child blocked on a full
        // terminal could never end.
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) break;
        if (guard.hasExpired()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        // Once the terminal reads as closed, ReadSome returns at once, so the sleep keeps the loop
        // from spinning.
        if (!ReadSome(50)) ::usleep(10000);
    }
    pid_ = -1;
    // Drains what is still buffered after the reap, and stops at a closed terminal or at the first
    // poll that finds nothing.
    while (ReadSome(0)) {
        pollfd watched{master_, POLLIN, 0};
        if (::poll(&watched, 1, 0) <= 0) break;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace cli_test
