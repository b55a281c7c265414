// The local side of a download as this program handles it itself: folders made
// for a folder's copy, with their modification times as the station lists them.
#pragma once

#include <QString>

class QFile;

namespace cli::LocalFiles {

// Opens `path` for reading as `file`; an empty answer, or why not (German). A
// folder is refused.
QString OpenForReading(const QString& path, QFile& file);
// Makes `path` and the folders above it; an empty answer, or why not (German).
QString MakeFolder(const QString& path);
// Sets the modification time of `path` from a listed entry's date and time (days
// since 1899-12-30, local time); an empty answer, or why not. `dateTime` 0: the
// station gave none, and the time stays.
QString SetModificationTime(const QString& path, double dateTime);

}  // namespace cli::LocalFiles
