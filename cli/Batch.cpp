/*
 * Reads a command file line by line and runs each line's command on Commands. Open binds name_ and
 * file_ to a path or to stdin and must come before Run. Run reads each line under a byte cap,
 * passes over blanks and # lines, strips a leading "-" that lets the line fail, splits the line
 * with Split and hands the words to RunLine. RunLine checks operand counts and dispatches; it ends
 * the run by throwing Bye and reports faults by throwing Failure, and Run catches both but passes
 * Ctrl-C's Interrupted on.
 */
#include "Batch.h"

#include <cerrno>
#include <cstdio>

#include "CommandLine.h"
#include "Commands.h"
#include "Failure.h"
#include "LocalFiles.h"
#include "Output.h"
#include "Texts.h"

namespace cli {

namespace {

// "bye" and its kin end the file's run early.
struct Bye {};

// No command needs a longer line (two paths of 4,096 bytes and the words around
// them); a longer one is refused rather than read on, for a "file" such as
// /dev/zero has no end of line.
constexpr qint64 MaxLineBytes = 16 * 1024;

// At most the start of what a line holds, for a message.
QString StartOf(const QString& text) {
    // A 100-character word is shown as its first 60 characters and an ellipsis.
    constexpr qsizetype Shown = 60;
    return text.size() <= Shown ? text : text.left(Shown) + QStringLiteral("…");
}

}  // namespace

bool Batch::Open(const QString& path, QString& error) {
    name_ = path;
    QString why;
    // "-" means stdin; `why` stays empty on success, so it alone decides the answer.
    if (path != QLatin1String("-"))
        why = LocalFiles::OpenForReading(path, file_);
    else if (!file_.open(stdin, QIODevice::ReadOnly))
        why = Texts::SystemError(EBADF);
    if (!why.isEmpty()) error = Texts::BatchFileUnreadable(path, why);
    return why.isEmpty();
}

bool Batch::Split(const QString& line, QStringList& words) {
    QString word;
    bool inWord = false;
    QChar quote;
    // A quote opens only outside one and holds the other quote sign as text: `get 'a b' c` gives
    // get, "a b", c; `ab"c d"e` gives one word, "abc de".
    for (const QChar c : line) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                word += c;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            // Setting inWord here keeps an empty quoted word: `''` yields one empty word.
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words << word;
    // False only while a quote is still open; `words` then holds what was split so far.
    return quote.isNull();
}

void Batch::RunLine(Commands& commands, const QStringList& words) {
    const QString command = words.first();
    const QStringList operands = words.mid(1);
    // Throws a usage failure naming the command when the operand count falls outside least..most.
    const auto needs = [&](qsizetype least, qsizetype most) {
        if (operands.size() < least || operands.size() > most)
            throw Failure{ExitCode::Usage, Texts::BatchCommandOperands(command)};
    };
    if (command == QLatin1String("bye") || command == QLatin1String("quit") ||
        command == QLatin1String("exit")) {
        needs(0, 0);
        // Thrown rather than returned so that Run leaves its loop at once, with no further line
        // read.
        throw Bye{};
    } else if (command == QLatin1String("cd")) {
        needs(1, 1);
        commands.ChangeRemote(operands.first());
    } else if (command == QLatin1String("lcd")) {
        needs(1, 1);
        commands.ChangeLocal(operands.first());
    } else if (command == QLatin1String("ls") || command == QLatin1String("dir")) {
        needs(0, 1);
        // With no operand value(0) gives an empty path, which List takes as the current remote
        // folder.
        commands.List(operands.value(0));
    } else if (command == QLatin1String("get")) {
        GetArguments get;
        QString error;
        if (!ParseGetArguments(operands, get, error, Texts::BatchGetOperands()))
            throw Failure{ExitCode::Usage, error};
        commands.Get(get);
    } else if (command == QLatin1String("put")) {
        PutArguments put;
        QString error;
        if (!ParsePutArguments(operands, put, error, Texts::BatchPutOperands()))
            throw Failure{ExitCode::Usage, error};
        commands.Put(put);
    } else if (command == QLatin1String("pwd")) {
        needs(0, 0);
        commands.PrintRemote();
    } else if (command == QLatin1String("lpwd")) {
        needs(0, 0);
        commands.PrintLocal();
    } else {
        // The unknown word is shortened, so that a line of junk does not flood the message.
        throw Failure{ExitCode::Usage, Texts::UnknownBatchCommand(StartOf(command))};
    }
}

ExitCode Batch::Run(Commands& commands) {
    const QString shownName = name_ == QLatin1String("-") ? Texts::StandardInput() : name_;
    for (int number = 1;; ++number) {
        // readLine(n) reads at most n - 1 bytes.
        const QByteArray bytes = file_.readLine(MaxLineBytes + 2);
        // An empty read means the end of the file; a last line without a newline still arrives
        // non-empty.
        if (bytes.isEmpty()) break;
        if (bytes.size() > MaxLineBytes && !bytes.endsWith('\n')) {
            // The rest of the file is not read: where the line ends, if ever, is unknown.
            Output::Complain(Texts::AtLine(shownName, number, Texts::LineTooLong(MaxLineBytes)));
            return ExitCode::Usage;
        }
        QString line = QString::fromUtf8(bytes).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        // "-cd X" runs "cd X", and should it fail, its message is shown and the next line follows.
        const bool mayFail = line.startsWith(QLatin1Char('-'));
        if (mayFail) line = line.mid(1).trimmed();
        try {
            QStringList words;
            if (!Batch::Split(line, words)) throw Failure{ExitCode::Usage, Texts::UnclosedQuote()};
            // A line of "-" alone leaves nothing to split, so it is passed over.
            if (words.isEmpty()) continue;
            RunLine(commands, words);
        } catch (const Bye&) {
            return ExitCode::Done;
        } catch (const Failure& failure) {
            // Interrupted is passed on even for a "-" line, so Ctrl-C ends the run.
            if (failure.code == ExitCode::Interrupted) throw;
            Output::Complain(Texts::AtLine(shownName, number, failure.message));
            // The run ends with the failing line's own exit code.
            if (!mayFail) return failure.code;
        }
    }
    return ExitCode::Done;
}

}  // namespace cli
