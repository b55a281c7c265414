// The file of a station that is not a folder of this machine: the download's
// TransferJob does not copy it itself but hands its temporary file to the
// source, which fills and flushes it from wherever the file is, off the event loop.
#pragma once

#include <functional>

#include <QString>

#include "FileDescriptor.h"

class QObject;

class RemoteSource {
public:
    using Done = std::function<void(qint32 code, const QString& text)>;
    virtual ~RemoteSource() = default;

    // Writes the whole file into `target` (from offset 0), gives it the original's
    // modification and access times and flushes it, then
    // calls `done` on the event loop with 0, or the class-4 code and its text.
    // `targetPath` names the target in texts. Never calls back after `context` is gone.
    virtual void fill(FileDescriptor target, const QString& targetPath, QObject* context, Done done) = 0;
    // Removes the original (after a Move); `done` as above.
    virtual void removeOriginal(QObject* context, Done done) = 0;
    // Bytes written so far.
    virtual qint64 bytesDone() const = 0;
    // The file's size once it is open on the machine; 0 before.
    virtual qint64 bytesTotal() const = 0;
    // Whether the file is open on the machine, so that bytesTotal() is its size.
    virtual bool sizeKnown() const = 0;
    // Stops what runs; its `done` is never called.
    virtual void cancel() = 0;
};
