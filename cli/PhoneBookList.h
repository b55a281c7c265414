// `zarnik stations`: the phone book the stand-in server dials from, one line per
// station: number, name, kind ("Ordner" or "SSH") and where it is (the machine
// of an SSH station as [User@]Host[:Port], the folder of a folder station),
// separated by tabs, in the order the server asks them.
//
// The server is not asked: its folders are read here, found as the server finds
// them (ZARNIK_SERVER_STATIONS alone when set; else the stations installed beside
// it, then the user's own in $XDG_CONFIG_HOME/zarnikdata/stations). Each
// station.ini is read as the server reads it: a regular file of at most 64 KiB,
// Number=, Name=, Host=, User=, Port=. An entry the server could not dial (an
// unreadable station.ini, no number, a number another station has first, a
// link) is named on stderr instead.
#pragma once

#include <QString>
#include <QStringList>

#include "ExitCode.h"

namespace cli::PhoneBookList {

// The folders the server reads, in the order it asks them.
QStringList Folders();
// Writes the list on stdout; TransferFailed when any entry or folder was passed over.
ExitCode Print(const QStringList& folders);

}  // namespace cli::PhoneBookList
