/*
 * Turns the program's arguments into an Invocation in two passes. The first loop sorts options
 * from words: it takes values for -b, --user and --password-file, stops at help or version, and
 * passes -r, --move and "--" on as words. The second pass takes the first word as the command and
 * checks its operands' shape with ParseOperands, TakeNumberAndPath and SplitNumberAndPath.
 * ParseGetArguments and ParsePutArguments share ParseTransfer with a command file's get and put,
 * which bring their own message for a wrong form.
 */
#include "CommandLine.h"

#include "NumberAndPath.h"
#include "Texts.h"

namespace cli {

namespace {

// Takes the value of an option given as "--name VALUE" or "--name=VALUE".
bool TakeValue(const QStringList& arguments, qsizetype& i, const QString& name, QString& value,
               QString& error) {
    // "--user=bob" gives "bob" with i unchanged; "--user bob" gives "bob" and moves i past it;
    // "--user" as the last argument gives an error.
    const QString& argument = arguments.at(i);
    if (argument.startsWith(name + QLatin1Char('='))) {
        value = argument.mid(name.size() + 1);
        return true;
    }
    if (i + 1 >= arguments.size()) {
        error = Texts::OptionNeedsValue(name);
        return false;
    }
    value = arguments.at(++i);
    return true;
}

// True for "--user" and "--user=x", but not for "--username".
bool Is(const QString& argument, const char* name) {
    return argument == QLatin1String(name) ||
           argument.startsWith(QLatin1String(name) + QLatin1Char('='));
}

// The operands of get and put, and their own options -r and --move.
bool ParseOperands(const QStringList& words, QStringList& operands, bool& recursive, bool& move,
                   QString& error) {
    // After "--" every word, "-r" too, is an operand; a lone "-" is always an operand. The flags
    // are only ever set to true, never cleared.
    bool optionsEnded = false;
    for (const QString& word : words) {
        if (!optionsEnded && word == QLatin1String("--"))
            optionsEnded = true;
        else if (!optionsEnded &&
                 (word == QLatin1String("-r") || word == QLatin1String("--recursive")))
            recursive = true;
        else if (!optionsEnded && word == QLatin1String("--move"))
            move = true;
        else if (!optionsEnded && word.size() > 1 && word.startsWith(QLatin1Char('-'))) {
            error = Texts::UnknownOption(word);
            return false;
        } else
            operands << word;
    }
    return true;
}

// [-r] [--move] FROM [TO], as get and put take them.
bool ParseTransfer(const QStringList& words, QString& from, QString& to, bool& recursive, bool& move,
                   QString& error, const QString& form) {
    QStringList operands;
    if (!ParseOperands(words, operands, recursive, move, error)) return false;
    // One or two operands: "get a b c" is refused with the caller's form.
    if (operands.isEmpty() || operands.size() > 2) {
        error = form;
        return false;
    }
    from = operands.value(0);
    to = operands.value(1);
    return true;
}

// The number and the station's path of `operands` (taken from it): NUMMER PFAD, or
// NUMMER:PFAD as one operand. `pathNeeded`: the path may not be left out (get).
bool TakeNumberAndPath(QStringList& operands, QString& number, QString& path, bool pathNeeded) {
    // "0815:A" is one operand holding both; otherwise the number comes first and the path second.
    // With pathNeeded, a lone "0815" is refused.
    if (operands.isEmpty()) return false;
    if (const std::optional<NumberAndPath> split = SplitNumberAndPath(operands.first())) {
        operands.removeFirst();
        number = split->number;
        path = split->path;
        return true;
    }
    if (operands.size() < (pathNeeded ? 2 : 1)) return false;
    number = operands.takeFirst();
    if (!operands.isEmpty()) path = operands.takeFirst();
    return true;
}

}  // namespace

bool ParseGetArguments(const QStringList& words, GetArguments& get, QString& error,
                       const QString& form) {
    return ParseTransfer(words, get.remotePath, get.target, get.recursive, get.move, error, form);
}

bool ParsePutArguments(const QStringList& words, PutArguments& put, QString& error,
                       const QString& form) {
    return ParseTransfer(words, put.localPath, put.target, put.recursive, put.move, error, form);
}

bool ParseCommandLine(const QStringList& arguments, Invocation& invocation, QString& error) {
    // "--" is kept among the words, so that ParseOperands still ends options there for get and
    // put; the other commands remove it.
    QStringList words;  // the command and its operands, get's own options among them
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // "-" is a word, standing for stdin or an operand.
        if (optionsEnded || argument == QLatin1String("-") ||
            !argument.startsWith(QLatin1Char('-'))) {
            words << argument;
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
            words << argument;
        } else if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            // Help and version answer at once; the arguments after them are not checked.
            invocation.command = Invocation::Command::Help;
            return true;
        } else if (argument == QLatin1String("--version")) {
            invocation.command = Invocation::Command::Version;
            return true;
        } else if (argument == QLatin1String("-q") || argument == QLatin1String("--quiet")) {
            invocation.quiet = true;
        } else if (argument == QLatin1String("-b") || Is(argument, "--batch")) {
            // The error names the option as typed: "-b" or "--batch".
            if (!TakeValue(arguments, i,
                           argument == QLatin1String("-b") ? argument : QStringLiteral("--batch"),
                           invocation.batchFile, error))
                return false;
            invocation.command = Invocation::Command::Batch;
        } else if (Is(argument, "--user")) {
            if (!TakeValue(arguments, i, QStringLiteral("--user"), invocation.user, error))
                return false;
        } else if (Is(argument, "--password-file")) {
            if (!TakeValue(arguments, i, QStringLiteral("--password-file"), invocation.passwordFile,
                           error))
                return false;
        } else if (Is(argument, "--password") || argument == QLatin1String("-p")) {
            // Refused with or without a value, so that no password shows in the process list.
            error = Texts::NoPasswordArgument();
            return false;
        } else if (argument == QLatin1String("-r") || argument == QLatin1String("--recursive") ||
                   argument == QLatin1String("--move")) {
            // These go to the words, where ParseOperands or the ls check judge them.
            words << argument;  // get's and put's own: checked with their operands
        } else {
            error = Texts::UnknownOption(argument);
            return false;
        }
    }

    // Standard input can be read for one of them only.
    if (invocation.passwordFile == QLatin1String("-") && invocation.command == Invocation::Command::Batch &&
        invocation.batchFile == QLatin1String("-")) {
        error = Texts::StandardInputTwice();
        return false;
    }
    // In batch mode the only word left must be the number, so "-b F 0815 -r" is refused.
    if (invocation.command == Invocation::Command::Batch) {
        words.removeAll(QStringLiteral("--"));
        if (words.size() != 1) {
            error = Texts::BatchOperands();
            return false;
        }
        invocation.number = words.first();
        return true;
    }
    if (words.isEmpty()) {
        error = Texts::NoCommand();
        return false;
    }
    // The first word is the command; options may have come before it.
    const QString command = words.takeFirst();
    if (command == QLatin1String("stations")) {
        words.removeAll(QStringLiteral("--"));
        if (!words.isEmpty()) {
            error = Texts::StationsOperands();
            return false;
        }
        invocation.command = Invocation::Command::Stations;
        return true;
    }
    if (command == QLatin1String("ls")) {
        words.removeAll(QStringLiteral("--"));
        // Checked after "--" is removed, so "ls -- -r" is refused as well.
        if (words.contains(QStringLiteral("-r")) || words.contains(QStringLiteral("--move")) ||
            words.contains(QStringLiteral("--recursive"))) {
            error = Texts::OnlyForGetAndPut();
            return false;
        }
        // A number and at most a path: "ls 0815 A B" is refused.
        if (!TakeNumberAndPath(words, invocation.number, invocation.remotePath, false) ||
            !words.isEmpty()) {
            error = Texts::ListOperands();
            return false;
        }
        invocation.command = Invocation::Command::List;
        return true;
    }
    if (command == QLatin1String("get")) {
        QStringList operands;
        if (!ParseOperands(words, operands, invocation.recursive, invocation.move, error)) return false;
        // NUMMER PFAD [ZIEL], or NUMMER:PFAD [ZIEL]; a get names what it fetches.
        if (!TakeNumberAndPath(operands, invocation.number, invocation.remotePath, true) ||
            invocation.remotePath.isEmpty() || operands.size() > 1) {
            error = Texts::GetOperands();
            return false;
        }
        invocation.command = Invocation::Command::Get;
        invocation.target = operands.value(0);
        return true;
    }
    if (command == QLatin1String("put")) {
        QStringList operands;
        if (!ParseOperands(words, operands, invocation.recursive, invocation.move, error)) return false;
        invocation.command = Invocation::Command::Put;
        // LOKAL NUMMER:ZIEL, as scp writes it: the station last. A local name with
        // a colon in this place is written ./a:b.
        if (operands.size() == 2 && !SplitNumberAndPath(operands.first())) {
            if (const std::optional<NumberAndPath> split = SplitNumberAndPath(operands.last())) {
                invocation.localPath = operands.first();
                invocation.number = split->number;
                invocation.target = split->path;
                return true;
            }
        }
        // NUMMER LOKAL [ZIEL].
        if (operands.size() < 2 || operands.size() > 3 || SplitNumberAndPath(operands.first())) {
            error = Texts::PutOperands();
            return false;
        }
        // value(2) is empty when no target is given, meaning the current remote folder.
        invocation.number = operands.value(0);
        invocation.localPath = operands.value(1);
        invocation.target = operands.value(2);
        return true;
    }
    // Any other first word, a stray "-r" before the command among them, is an unknown command.
    error = Texts::UnknownCommand(command);
    return false;
}

}  // namespace cli
