// The names of a many-files request (CopyFiles), checked at the call: each a
// path relative to the source side's current folder, in that side's notation
// (the station's with "\", the machine's own on a station reached over SSH and
// this machine's with "/"), with no drive, no root and
// no empty, "." or ".." part, so that nothing outside the two current folders
// can be named. A request that breaks this is refused before anything happens.
#pragma once

#include <QString>
#include <QStringList>

namespace FileNames {

enum class Notation {
    Station,  // "TOOLS\ZDATASCR\ZARSCR32.EXE": each part a name the station can spell
    Local,    // "daten/kunden.dat": each part any name a Linux file may have
    Machine,  // "log/a:b.txt": each part a name of the station's machine in its own notation (Station::IsOwnName)
};

// The most names one request takes.
inline constexpr qsizetype MaxNames = 1048576;

// Why `names` are refused, for the journal; empty when they are fine.
QString Refusal(const QStringList& names, Notation notation);

// The parts of a path that passed Refusal().
QStringList Parts(const QString& path, Notation notation);

}  // namespace FileNames
