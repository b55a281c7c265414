// A command file (`-b DATEI`, or `-b -` for stdin), read line by line as sftp's
// batch mode reads one: cd, lcd, ls, get [-r] [--move], put [-r] [--move], pwd,
// lpwd, bye. Blank lines and lines starting with # are passed over. The first
// failing line ends the run with its exit code, unless the line starts with "-":
// then its failure is reported and the next line follows. Ctrl-C ends the run in
// any case.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include "ExitCode.h"

namespace cli {

class Commands;

class Batch {
public:
    // Opens the file (or stdin for "-"); false with a German message in `error`.
    bool Open(const QString& path, QString& error);
    // Runs every line on `commands`; the exit code of the run.
    ExitCode Run(Commands& commands);

    // Splits a line into words: blanks separate, "..." and '...' hold blanks. No
    // escapes, so that a station's backslashes stay as they are. False for an
    // unclosed quote.
    static bool Split(const QString& line, QStringList& words);

private:
    void RunLine(Commands& commands, const QStringList& words);

    QString name_;
    QFile file_;
};

}  // namespace cli
