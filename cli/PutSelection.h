// What a put sends, read from this machine: the folder holding LOKAL and the
// names in it that go, a last name with `*` or `?` standing for those of its
// folder it matches. A folder goes only with -r (with its whole tree); a link is
// left to the server, which never reads one.
#pragma once

#include <QString>
#include <QStringList>

namespace cli {

struct PutSelection {
    QString folder;        // absolute: the local current folder for the request
    QStringList names;     // of `folder`, in its order by name
    bool folders = false;  // one of them is a folder (its tree goes too)
    bool pattern = false;  // LOKAL's last name was a pattern
    bool skipped = false;  // a folder matched without -r (named on stderr)

    // Reads `path` (LOKAL); throws Failure: 4 where nothing of that name or
    // pattern is here, or a folder named without `recursive`; 1 where its folder
    // is none.
    static PutSelection Read(const QString& path, bool recursive);
};

}  // namespace cli
