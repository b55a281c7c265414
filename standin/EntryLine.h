// The text line of one listing entry (messages 1 and 2):
// name TAB size TAB date TAB time, the size with full stops between groups of
// three digits ("1.234.567"), the date in the locale's short form with a
// four-digit year, the time in its long form.
#pragma once

#include <vector>

#include <QDate>
#include <QFileInfo>
#include <QTime>
#include <QLocale>
#include <QString>

#include "FileDescriptor.h"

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

// Whether a listing shows links, as what they point to, or leaves them out.
enum class Links { Follow, Leave };

// The entries of the open folder `folder` (which is taken over), folders first,
// each kind by name ignoring case; a dangling link is no entry. One stat a file
// (two for a link) and no time-zone database per entry: a folder of 100,000
// files must not cost more than sending its lines.
std::vector<Entry> ReadFolder(FileDescriptor folder, Links links);

// Formats lines in the user's locale; build one per listing, as working out the
// locale's formats costs more than a line.
class Formatter {
public:
    Formatter();
    // The line for a file or folder; a folder's size is 0.
    QString Format(const QFileInfo& entry) const;
    QString Format(const Entry& entry) const;

private:
    QLocale locale_;
    QString dateFormat_;
    QString timeFormat_;
};

}  // namespace EntryLine
