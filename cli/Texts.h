// Every German text that `zarnik` writes itself, in one place. Texts of the
// server and of the control are passed on as they come.
#pragma once

#include <QString>

namespace cli::Texts {

QString Program();  // "zarnik: ", before each message on stderr
QString Help();
QString Version();
QString UsageHint();

// The command line.
QString OptionNeedsValue(const QString& option);
QString UnknownOption(const QString& option);
QString UnknownCommand(const QString& command);
QString NoCommand();
QString ListOperands();
QString GetOperands();
QString BatchGetOperands();
QString PutOperands();
QString BatchPutOperands();
QString BatchOperands();
QString StationsOperands();
QString OnlyForGetAndPut();
QString NoPasswordArgument();
QString PasswordFileUnreadable(const QString& path, const QString& why);
QString PasswordFileRefused(const QString& path, const QString& why);
// --password-file - beside -b -.
QString StandardInputTwice();
// Why a password file's line is not taken.
QString PasswordTooLong();
QString PasswordHoldsNul();
QString PasswordNotUtf8();

// The station and the server.
QString ServerUnreachable(const QString& why);
QString ConnectFailed(const QString& number, const QString& why);
// Names login and machine as ssh does ("Passwort für root@127.0.0.1: "); the
// station's number where the machine is not known.
QString PasswordPrompt(const QString& user, const QString& machine, const QString& number);
QString OnStation(const QString& number, const QString& path, const QString& why);
QString IsAFolder(const QString& number, const QString& path);
QString NoFileName(const QString& path);
QString UnsafeName(const QString& number, const QString& path);
// A get whose pattern matches no entry of its folder.
QString NothingMatches(const QString& number, const QString& pattern);
QString EntriesSkipped(const QString& number, const QString& path);
QString LeftOutByStation(const QString& number, const QString& path, const QString& reason);
QString MoreLeftOutByStation(const QString& number, const QString& folder, qint64 count);
// An entry of a folder's copy whose name or local path this machine cannot hold.
QString NameTooLong(const QString& number, const QString& path, int most);
QString LocalPathTooLong(const QString& number, const QString& path, int most);
// A folder's copy that would plan more than `most` entries.
QString TreeTooLarge(const QString& number, const QString& path, qint64 most);
// A put of `path` that left entries out (each named before).
QString NotAllSent(const QString& path);
// The start of a text of any length, for a message.
QString StartOf(const QString& text);
QString Interrupted();
QString NoEnd();

// This machine's files.
// Why a call on this machine failed (an errno value), in German.
QString SystemError(int error);
QString LocalFolderRefused(const QString& path, const QString& why);
QString NoLocalFolder(const QString& path);
QString NotAFolder();
QString LocalFileFailed(const QString& path, const QString& why);
QString TimeNotKept(const QString& path, const QString& why);
// `message` (a download's failure) after saying that the disk of `folder` is full.
QString DiskFull(const QString& folder, const QString& message);
QString IsALink();
// A folder of this machine named to a put without -r.
QString IsALocalFolder(const QString& path);
// A put whose pattern matches no entry of its folder here.
QString NothingMatchesHere(const QString& pattern);
// An entry of this machine a put's walk left out, and how many more.
QString LeftOutHere(const QString& path, const QString& reason);
QString MoreLeftOutHere(const QString& folder, qint64 count);

// The phone book (`zarnik stations`).
QString PhoneBookUnreadable(const QString& folder, const QString& why);
// The station in the folder `folder` is not listed: `why`, one of those below.
QString StationPassedOver(const QString& folder, const QString& why);
QString StationFolderIsALink();
QString StationFileNotRegular();
QString StationFileUnreadable(const QString& why);
QString StationFileTooLarge(qint64 most);
QString StationWithoutNumber();
QString NumberTakenBy(const QString& number, const QString& folder);

// Command files.
QString BatchFileUnreadable(const QString& path, const QString& why);
QString StandardInput();
QString AtLine(const QString& file, int line, const QString& message);
QString UnknownBatchCommand(const QString& command);
QString BatchCommandOperands(const QString& command);
QString UnclosedQuote();
// A line of a batch file longer than `bound` bytes.
QString LineTooLong(qint64 bound);

}  // namespace cli::Texts
