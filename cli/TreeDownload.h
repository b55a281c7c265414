// Many files fetched in one request (the control's DownloadFiles): names of the
// station's current folder, folders with their whole tree walked by the server,
// into the local current folder, several files on the line at once. Each file
// that fails is named on stderr as it ends, each entry the walk left out once the
// request has ended; the first failure is thrown. Ctrl-C aborts the request, and
// the server leaves no file of it that was on the line.
#pragma once

#include <QString>
#include <QStringList>

namespace cli {

class Session;

namespace TreeDownload {

struct Order {
    QStringList names;     // relative to the station's current folder
    bool tree = false;     // a folder named brings its whole tree
    bool move = false;     // each original is removed once its copy is in place
    QString remoteFolder;  // the station's current folder, as the messages name it
    QString localFolder;   // the local current folder (named first when the disk is full)
    QString label;         // the progress line's
};

struct Result {
    // False: the server fetches no folder's tree in one request (the control
    // refused it before asking); nothing happened.
    bool ran = false;
    // The station left entries out of the walk (each named on stderr).
    bool leftOut = false;
};

// Throws the request's first failure (Failure), or Ctrl-C's.
Result Run(Session& session, const Order& order);

}  // namespace TreeDownload
}  // namespace cli
