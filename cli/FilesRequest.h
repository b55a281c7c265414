// Many files in one request, either way: fetched from the station's current
// folder into the local one (the control's DownloadFiles), or sent from the
// local current folder into the station's (UploadFiles). A folder named goes
// with its whole tree, walked by the server; several files are on the line at
// once. Each file that fails is named on stderr as it ends, each entry the walk
// left out once the request has ended; the first failure is thrown. Ctrl-C
// aborts the request, and the server leaves no file of it that was on the line.
#pragma once

#include <QString>
#include <QStringList>

namespace cli {

class Session;

namespace FilesRequest {

struct Order {
    // Relative to the sending side's current folder: the station's notation for
    // a download, "/" between names for an upload.
    QStringList names;
    bool upload = false;   // from the local current folder onto the station
    bool tree = false;     // a folder named brings its whole tree
    bool move = false;     // each original is removed once its copy is in place
    QString remoteFolder;  // the station's current folder, as the messages name it
    QString localFolder;   // the local current folder (named first when its disk is full)
    QString label;         // the progress line's
};

struct Result {
    // False: the server fetches no folder's tree in one request (the control
    // refused it before asking); nothing happened. An upload never answers so:
    // its refusal is thrown.
    bool ran = false;
    // The walk left entries out (each named on stderr).
    bool leftOut = false;
};

// Throws the request's first failure (Failure), or Ctrl-C's.
Result Run(Session& session, const Order& order);

}  // namespace FilesRequest
}  // namespace cli
