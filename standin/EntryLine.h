// The text line of one listing entry (messages 1 and 2):
// name TAB size TAB date TAB time, the size with full stops between groups of
// three digits ("1.234.567"), the date in the locale's short form with a
// four-digit year, the time in its long form.
#pragma once

#include <dirent.h>

#include <QDate>
#include <QFileInfo>
#include <QTime>
#include <QLocale>
#include <QString>

#include "FileDescriptor.h"
#include "LeftOut.h"

namespace EntryLine {

// "1.234.567" for 1234567; "0" for 0.
QString GroupedSize(qint64 size);
// One entry of a folder as a listing shows it.
struct Entry {
    QString name;
    bool isDir = false;
    qint64 size = 0;
    QDate modifiedDate;  // local time
    QTime modifiedTime;
};

// Whether a listing line can carry `name`: no TAB, line break or other control
// character, which would end the name or the line early.
bool CanCarry(const QString& name);

// Whether a listing shows links, as what they point to, or leaves them out: a
// station's (Leave) or those of the local tree an upload walks (LeaveHere).
enum class Links { Follow, Leave, LeaveHere };

// Reads the open folder `folder` (which it takes over) one entry at a time, in the
// folder's own order: nothing of the folder is held beyond the entry at hand, so
// a folder of a million files costs no more memory than one of ten. What it
// passes over (links it does not follow, dangling links, names that are no
// UTF-8, entries whose kind cannot be read) goes to the record given; an entry
// gone between reading the folder and looking at it is no entry. One stat a file
// (two for a link) and no time-zone database per entry.
class FolderReader {
public:
    FolderReader(FileDescriptor folder, Links links);
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // False when the folder could not be read.
    bool isOpen() const { return dir_ != nullptr; }
    // The next entry; false once every entry has been read.
    bool next(Entry& entry, LeftOut::Record& leftOut);

private:
    Links links_;
    DIR* dir_ = nullptr;
};

// Formats lines in a locale (the user's unless given; a server writes each
// client's in that client's); build one per listing, as working out the
// locale's formats costs more than a line. The text of the last date and of the
// last time is kept: the entries of a folder mostly share them, and writing one
// through the locale costs more than the rest of the line.
class Formatter {
public:
    Formatter();
    explicit Formatter(const QLocale& locale);
    // The line for a file or folder; a folder's size is 0.
    QString Format(const QFileInfo& entry) const;
    QString Format(const Entry& entry) const;

private:
    const QString& DateText(QDate date) const;
    const QString& TimeText(QTime time) const;

    QLocale locale_;
    QString dateFormat_;
    QString timeFormat_;
    mutable QDate lastDate_;
    mutable QString lastDateText_;
    mutable QTime lastTime_;
    mutable QString lastTimeText_;
};

}  // namespace EntryLine
