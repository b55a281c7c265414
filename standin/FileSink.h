// The station's side of an upload of one file, whatever the station's kind: the
// mirror of FileSource. The upload's UploadJob opens the local file and hands it
// over; the sink writes it under a temporary name in the station's folder, gives
// it the local file's modification time, flushes it and renames it over the
// target, so that the file appears there complete or not at all. A folder
// station does so on the event loop at the line's rate (folder/FolderFileSink.h);
// a machine does so on the line's thread, reading the local descriptor there and
// counting its progress in an atomic.
#pragma once

#include <sys/stat.h>

#include <functional>

#include <QString>

#include "FileDescriptor.h"

class QObject;

class FileSink {
public:
    using Done = std::function<void(qint32 code, const QString& text)>;
    virtual ~FileSink() = default;

    // The target as the station names it ("C:\ZIEL\X.TXT"), for texts.
    virtual QString shown() const = 0;
    // Whether a file of the target's name was there when the upload was taken on
    // (question 263). A folder or a link there is refused by store().
    virtual bool targetExists() const = 0;
    // Reads `source` from offset 0 to its real end into a temporary file beside
    // the target, fails as changed when the local file's size or time moved
    // meanwhile (`status`: as it was opened; `sourceShown` names it), gives it `status`'s times and, when
    // new, its permission bits less the client's mask, flushes it and renames it
    // over the target: over a file there only when `replace`, never over a
    // folder or a link, nor through one. Then calls `done` on the event loop with
    // 0 once the file has its final name, or the class-4 code and its text, and
    // then nothing of the file is left on the station. Never calls back after
    // `context` is gone.
    virtual void store(FileDescriptor source, const QString& sourceShown, const struct stat& status, bool replace,
                       QObject* context, Done done) = 0;
    // Bytes written so far; any thread.
    virtual qint64 bytesDone() const = 0;
    // Stops what runs: `done` is never called, and no temporary file is left.
    virtual void cancel() = 0;
};
