// The station's side of an upload of many files (CopyFiles side 5), whatever the
// station's kind: the mirror of TreeSource. It takes the files the local side
// finds (LocalWalk.h: the names, and walking, their trees), makes the folders
// they need below the station's current folder, writes each under a temporary
// name, flushes and renames it, and tells each file once it has its final name
// (UploadFilesJob then removes a Move's original) or once it failed. A folder
// station does so on the event loop (folder/FolderTreeSink.h); a machine does
// so on the line's thread, many files on the line at once.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>

#include <QString>

#include "LeftOut.h"
#include "LocalWalk.h"
#include "TreeSource.h"

class TreeSink {
public:
    // What the request and its sink share across threads: the same as a download's.
    using Shared = TreeSource::Shared;

    struct Order {
        std::shared_ptr<LocalWalk> local;
        std::shared_ptr<Shared> shared;
    };

    // Called on the event loop, never after the sink is cancelled or gone.
    struct Sink {
        // The file has its final name on the station.
        std::function<void(const QString& path, qint64 size, const LocalWalk::Original& original)> stored;
        std::function<void(const QString& path, qint32 code, const QString& text, qint64 size)> failed;
        // Before ended(): what the walk left out.
        std::function<void(const LeftOut::Record& record)> leftOut;
        // No file is on the line any more, and none will start.
        std::function<void()> ended;
    };

    virtual ~TreeSink() = default;
    virtual void start(Sink sink) = 0;
    // Shared::open was set again: a sink waiting for it goes on.
    virtual void wake() = 0;
    // Stops at once: no call of the sink follows, and of the files on the line
    // none is left on the station, under its name or a temporary one.
    virtual void cancel() = 0;
};
