#include "CommandLine.h"

#include "Texts.h"

namespace cli {

namespace {

// Takes the value of an option given as "--name VALUE" or "--name=VALUE".
bool TakeValue(const QStringList& arguments, qsizetype& i, const QString& name, QString& value,
               QString& error) {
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

bool Is(const QString& argument, const char* name) {
    return argument == QLatin1String(name) ||
           argument.startsWith(QLatin1String(name) + QLatin1Char('='));
}

// [-r] [--move] FROM [TO], as get and put take them.
bool ParseTransfer(const QStringList& words, QString& from, QString& to, bool& recursive, bool& move,
                   QString& error, const QString& form) {
    QStringList operands;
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
    if (operands.isEmpty() || operands.size() > 2) {
        error = form;
        return false;
    }
    from = operands.value(0);
    to = operands.value(1);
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
    QStringList words;  // the command and its operands, get's own options among them
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (optionsEnded || argument == QLatin1String("-") ||
            !argument.startsWith(QLatin1Char('-'))) {
            words << argument;
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
            words << argument;
        } else if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            invocation.command = Invocation::Command::Help;
            return true;
        } else if (argument == QLatin1String("--version")) {
            invocation.command = Invocation::Command::Version;
            return true;
        } else if (argument == QLatin1String("-q") || argument == QLatin1String("--quiet")) {
            invocation.quiet = true;
        } else if (argument == QLatin1String("-b") || Is(argument, "--batch")) {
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
            error = Texts::NoPasswordArgument();
            return false;
        } else if (argument == QLatin1String("-r") || argument == QLatin1String("--recursive") ||
                   argument == QLatin1String("--move")) {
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
    const QString command = words.takeFirst();
    if (command == QLatin1String("ls")) {
        words.removeAll(QStringLiteral("--"));
        if (words.contains(QStringLiteral("-r")) || words.contains(QStringLiteral("--move")) ||
            words.contains(QStringLiteral("--recursive"))) {
            error = Texts::OnlyForGetAndPut();
            return false;
        }
        if (words.isEmpty() || words.size() > 2) {
            error = Texts::ListOperands();
            return false;
        }
        invocation.command = Invocation::Command::List;
        invocation.number = words.value(0);
        invocation.remotePath = words.value(1);
        return true;
    }
    if (command == QLatin1String("get") || command == QLatin1String("put")) {
        const bool put = command == QLatin1String("put");
        // The number first, then what a command file's get takes.
        qsizetype numberAt = -1;
        bool ended = false;
        for (qsizetype i = 0; i < words.size(); ++i) {
            if (words[i] == QLatin1String("--"))
                ended = true;
            else if (ended || !words[i].startsWith(QLatin1Char('-')) ||
                     words[i] == QLatin1String("-")) {
                numberAt = i;
                break;
            }
        }
        if (numberAt < 0) {
            error = put ? Texts::PutOperands() : Texts::GetOperands();
            return false;
        }
        invocation.number = words.takeAt(numberAt);
        if (put) {
            PutArguments arguments;
            if (!ParsePutArguments(words, arguments, error, Texts::PutOperands())) return false;
            invocation.command = Invocation::Command::Put;
            invocation.localPath = arguments.localPath;
            invocation.target = arguments.target;
            invocation.recursive = arguments.recursive;
            invocation.move = arguments.move;
            return true;
        }
        GetArguments get;
        if (!ParseGetArguments(words, get, error, Texts::GetOperands())) return false;
        invocation.command = Invocation::Command::Get;
        invocation.remotePath = get.remotePath;
        invocation.target = get.target;
        invocation.recursive = get.recursive;
        invocation.move = get.move;
        return true;
    }
    error = Texts::UnknownCommand(command);
    return false;
}

}  // namespace cli
