// The station's file a download fetches, whatever the station's kind: the
// download's TransferJob hands its temporary file to the source, which fills it
// from wherever the file is (folder/FolderFileSource.h on the event loop at the
// line's rate, remote/RemoteFileSource.h on the line's thread), and later
// removes the original after a Move. Everything else of a download is the
// TransferJob's: the temporary file, the questions, the flush and the name.
#pragma once

#include <functional>

#include <QString>

#include "FileDescriptor.h"

class QObject;

class FileSource {
public:
    using Done = std::function<void(qint32 code, const QString& text)>;
    virtual ~FileSource() = default;

    // Writes the whole file into `target` (from offset 0) and gives it the
    // original's modification and access times, then calls `done` on the event
    // loop with 0, or the class-4 code and its text.
    // `targetPath` names the target in texts. Never calls back after `context` is gone.
    virtual void fill(FileDescriptor target, const QString& targetPath, QObject* context, Done done) = 0;
    // Removes the original (after a Move), only while its name still leads to the
    // file that was copied; one gone already counts as removed. `done` as above.
    virtual void removeOriginal(QObject* context, Done done) = 0;
    // Bytes written so far.
    virtual qint64 bytesDone() const = 0;
    // The file's size once it is open on the station; 0 before.
    virtual qint64 bytesTotal() const = 0;
    // Whether the file is open on the station, so that bytesTotal() is its size.
    virtual bool sizeKnown() const = 0;
    // The original's permission bits (07777) once it is open, or -1 when the station does not tell them.
    virtual int permissions() const = 0;
    // Stops what runs; its `done` is never called.
    virtual void cancel() = 0;
};
