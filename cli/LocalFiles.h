// The local side of a download as this program handles it itself: the folders of
// a folder's copy, made below the folder the user named, with the modification
// times the station lists.
//
// The folder the user named is reached as its path leads, through links too (as cp
// and rsync go). Each folder below it is made and entered name by name, relative
// to the one above, without following a link: a link that stands in the way is
// refused, so that nothing is written through one. (The server is then handed each
// folder by its path; a link put in its place while the run goes on is beyond
// what a path can tell.)
#pragma once

#include <QString>

class QFile;

namespace cli::LocalFiles {

// Opens `path` for reading as `file`; an empty answer, or why not (German). A
// folder is refused.
QString OpenForReading(const QString& path, QFile& file);

// What went wrong where: the local path (as far as it was reached) and why, in German.
struct Refusal {
    QString path;
    QString why;
    bool refused() const { return !why.isEmpty(); }
};

// Makes the folder `path` the user named, and the folders above it.
Refusal MakeFolder(const QString& path);
// Makes the folder `below` (names separated by "/", each folder above it made
// already) in the folder `root` unless it is there; `made` tells whether it was
// made now.
Refusal MakeFolderBelow(const QString& root, const QString& below, bool& made);
// Removes the empty folder `below` in `root` (one made by MakeFolderBelow).
void RemoveFolderBelow(const QString& root, const QString& below);
// Sets the modification time of `below` in `root` (empty: `root` itself) from a
// listed entry's date and time (days since 1899-12-30, local time). `dateTime` 0:
// the station gave none, and the time stays.
Refusal SetModificationTime(const QString& root, const QString& below, double dateTime);

}  // namespace cli::LocalFiles
