// The station's side of a download of many files (CopyFiles), whatever the
// station's kind: it finds the files the names (and, walking, the folders)
// stand for, reads each to its real end into a temporary file of the local
// tree, and hands each one over complete (ManyFilesJob flushes, names and, for
// a Move, has its original removed through it). A folder station does so on
// the event loop (folder/FolderTreeSource.h), a machine on the line's thread
// with many files on the line at once (remote/RemoteTreeSource.h).
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include "FileSource.h"
#include "LeftOut.h"
#include "LocalTree.h"

class QObject;

class TreeSource {
public:
    // What the request and its source share across threads.
    struct Shared {
        std::atomic<qint64> bytesDone{0};
        std::atomic<qint64> bytesKnown{0};   // the sizes of the files found so far
        std::atomic<qint64> filesKnown{0};   // the names given, less the folders, plus the files walked
        // The request takes another file now: while it is closed, no file starts
        // (the client or the disk lags behind).
        std::atomic<bool> open{true};
        // No further file starts; those on the line finish (the first failure without going on).
        std::atomic<bool> stopStarting{false};
    };

    // What a source is to fetch.
    struct Order {
        QStringList names;  // relative to the station's current folder, checked (FileNames.h)
        bool walk = false;  // a folder named brings its whole tree
        bool move = false;  // the originals are removed through Written::removeOriginal
        std::shared_ptr<LocalTree> local;
        std::shared_ptr<Shared> shared;
    };

    // One file, complete in its temporary file and given its mode and times, not yet flushed.
    struct Written {
        QString path;  // as PutFiles tells it: relative, in the station's notation
        qint64 size = 0;
        std::shared_ptr<LocalTree::Temporary> temporary;
        // The original's status when it is a file of this machine: never its own target.
        std::optional<struct stat> original;
        // A Move's: removes the original only while its name still leads to the
        // file copied (one gone counts as removed); `done` on the event loop.
        std::function<void(QObject* context, FileSource::Done done)> removeOriginal;
    };

    // Called on the event loop, never after the source is cancelled or gone.
    struct Sink {
        std::function<void(Written file)> written;
        std::function<void(const QString& path, qint32 code, const QString& text, qint64 size)> failed;
        // Before ended(): what a walk left out (links not followed, names the
        // station cannot name back, special files).
        std::function<void(const LeftOut::Record& record)> leftOut;
        // No file is on the line any more, and none will start.
        std::function<void()> ended;
    };

    virtual ~TreeSource() = default;
    virtual void start(Sink sink) = 0;
    // Shared::open was set again: a source waiting for it goes on.
    virtual void wake() = 0;
    // No original is left to remove: a source that kept the line for them lets it go.
    virtual void release() = 0;
    // Stops at once: no call of the sink follows, and no file on the line is left.
    virtual void cancel() = 0;
};
