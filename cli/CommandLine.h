// The command line of `zarnik`: which command, its operands and the options.
//
//   zarnik [OPTIONEN] ls NUMMER [PFAD]
//   zarnik [OPTIONEN] get [-r] [--move] NUMMER PFAD [ZIEL]
//   zarnik [OPTIONEN] put [-r] [--move] NUMMER LOKAL [ZIEL]
//   zarnik [OPTIONEN] -b DATEI NUMMER
//   zarnik stations
//
// NUMMER is a phone-book number or a machine's name ([user@]host,
// ssh://[user@]host[:port]), passed to Connect as written. Where a number and a
// path stand, NUMMER:PFAD may be one argument (NumberAndPath.h), and a put may
// then name the station last: put LOKAL NUMMER:ZIEL.
//
// Options may stand anywhere; "--" ends them. A password is never taken as an
// argument: --password-file or the prompt on a terminal.
#pragma once

#include <QString>
#include <QStringList>

namespace cli {

struct Invocation {
    enum class Command { None, Help, Version, List, Get, Put, Batch, Stations };
    Command command = Command::None;
    QString number;
    QString remotePath;    // ls: may be empty (where the station starts); get: the file or folder
    QString localPath;     // put: the local file or folder, or a pattern in its last name
    // get: the local file or folder; put: the station's folder; empty: the current folder
    QString target;
    QString batchFile;     // -b: a file, or "-" for stdin
    QString user;          // --user: Connect's Param2 (a user@ of the number goes before it)
    QString passwordFile;  // --password-file
    bool recursive = false;
    bool move = false;
    bool quiet = false;
};

// Reads `arguments` (without the program's name). On a fault answers false with a
// German message in `error`.
bool ParseCommandLine(const QStringList& arguments, Invocation& invocation, QString& error);

// The operands and options of a `get` (also a command file's): [-r] [--move] PFAD [ZIEL].
struct GetArguments {
    QString remotePath, target;
    bool recursive = false;
    bool move = false;
};
// Operands that do not fit are told with `form`: the get's form where it stands.
bool ParseGetArguments(const QStringList& words, GetArguments& get, QString& error,
                       const QString& form);

// The same for a `put`: [-r] [--move] LOKAL [ZIEL], ZIEL a station's folder.
struct PutArguments {
    QString localPath, target;
    bool recursive = false;
    bool move = false;
};
bool ParsePutArguments(const QStringList& words, PutArguments& put, QString& error,
                       const QString& form);

}  // namespace cli
