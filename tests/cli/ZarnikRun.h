// Runs the zarnik program as a person or a script would: with pipes (QProcess),
// or on a terminal of its own (a pseudo-terminal, forkpty) for what only a
// terminal gets: the progress line and the password prompt. Each run is bounded
// by a hang guard of minutes, never by the time a step should take.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "HangGuard.h"

namespace cli_test {

// How long a run may take before the test calls it hung.
inline constexpr int HangGuardMs = test_support::kHangGuardMs;

struct Result {
    int exitCode = -1;  // -1: did not end, or ended by a signal
    QString out, err;
    QString Report() const;  // both streams, for a failing assertion
};

// The program with `arguments` in `folder`, stdin from `input`, without a terminal.
Result RunZarnik(const QStringList& arguments, const QProcessEnvironment& environment,
                 const QString& folder, const QByteArray& input = QByteArray());

// The program on a pseudo-terminal: stdin, stdout and stderr are its slave side,
// and it is the controlling terminal (so /dev/tty is it).
class TerminalRun {
public:
    TerminalRun() = default;
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    bool Start(const QStringList& arguments, const QProcessEnvironment& environment,
               const QString& folder);
    // Reads until `text` has appeared in what the program wrote (from `from` on).
    bool WaitFor(const QByteArray& text, qsizetype from = 0);
    void Type(const QByteArray& keys);
    void Signal(int number);
    pid_t Pid() const { return pid_; }
    // Reads to the end and answers the exit code (-1 after the hang guard or a signal).
    int Finish();
    const QByteArray& Output() const { return output_; }

private:
    // Reads what is there within `ms`; false once the terminal is closed.
    bool ReadSome(int ms);

    int master_ = -1;
    pid_t pid_ = -1;
    QByteArray output_;
};

}  // namespace cli_test
