// One download from the station into the local current folder, at line rate.
//
// The station's file arrives opened and checked (Station::findFile); only that
// descriptor is read, and only up to the size it had then: a file that grows is
// not chased, one that shrinks fails as changed during the transfer. A Move
// removes the original in the folder it was opened in, only while the name
// still names that file; an original already gone counts as removed.
//
// The local folder is opened once, when the job starts, and everything after
// that is done relative to it without following links: the target is looked at
// with fstatat(AT_SYMLINK_NOFOLLOW), the file arrives in an unnamed temporary
// file in that folder (O_TMPFILE; where the file system lacks it, a new name
// opened with O_CREAT|O_EXCL|O_NOFOLLOW), and only once complete and flushed is
// it linked or renamed in place of the target. A target that became a link or a
// folder meanwhile is never replaced, and a link is never written through. A job
// that fails, is aborted or destroyed leaves no partial file.
//
// The kernel copies (copy_file_range, else sendfile, else read and write) in
// steps of the line's size, so Abort lands within one step; the file is flushed
// once, at the end. The file keeps the source's modification and access times,
// as cp -p and sftp -p keep them.
//
// Questions, answered by the client in pResult (4 means yes):
//  263  the target exists: overwrite it? Anything but 4 ends the download with
//       0x40026 "Datei/Ordner existiert bereits".
//  264  (Move only, once the copy is complete) delete the original on the
//       station? Anything but 4 keeps it; the Move still succeeds.
// A target that is the station's file itself is refused with 0x40026 before
// any question, and nothing is touched.
#pragma once

#include <sys/stat.h>

#include <memory>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include "FileDescriptor.h"
#include "LineTiming.h"
#include "remote/RemoteSource.h"

class ClientLink;

class TransferJob : public QObject {
    Q_OBJECT
public:
    struct Order {
        FileDescriptor source;        // the station's file, opened and checked; the only way it is read
        FileDescriptor sourceFolder;  // the folder it was opened in, for removing it after a Move
        QString sourceName;           // its name there
        QString sourceShown;  // the same as the station names it ("C:\TOOLS\X.EXE"), for texts
        QString targetDir;    // the local current folder
        QString targetName;   // the file's name there
        bool removeSource = false;
        struct stat sourceStatus {};  // the source's, taken when it was opened: its size is what is copied
        // Set for a station elsewhere: it fills the temporary file and removes the
        // original itself; `source` and `sourceFolder` stay empty then.
        std::shared_ptr<RemoteSource> remote;
    };

    TransferJob(Order order, const ClientLink& link, const LineTiming& timing,
                QObject* parent = nullptr);
    ~TransferJob() override;

    // Begins on the event loop; ends with finished(), exactly once, unless destroyed first.
    void start();
    qint64 bytesDone() const { return order_.remote ? order_.remote->bytesDone() : done_; }
    // The file's name as the station names it.
    const QString& name() const { return order_.sourceShown; }
    // The source's size, known from start() on.
    qint64 bytesTotal() const {
        return order_.remote ? order_.remote->bytesTotal() : static_cast<qint64>(sourceStatus_.st_size);
    }
    // Whether bytesTotal() is the file's size yet (a station elsewhere tells it
    // once the file is open there).
    bool sizeKnown() const { return !order_.remote || order_.remote->sizeKnown(); }
    // Whether the file is on the line now (not asking, not finished).
    bool isTransferring() const { return tick_.isActive() || filling_; }

signals:
    // 0, or the class-4 code of the failure and the text for the client (empty:
    // the code's own text). The job has cleaned up before.
    void finished(qint32 code, const QString& text);

private:
    enum class Copier { KernelRange, SendFile, ReadWrite };
    // What stands at the target's name now; `refusal` set when it must stay.
    struct TargetState {
        bool exists = false;
        struct stat status {};
        qint32 refusal = 0;
        QString text;
    };

    TargetState inspectTarget() const;
    void openFiles(bool replace);
    void transferStep();
    void completeCopy();
    // Puts the flushed temporary file at the target's name; false after end().
    bool placeFile();
    bool linkTemporaryAs(const QString& name);
    void askToRemoveSource();
    void fail(qint32 code, const QString& text);
    void end(qint32 code, const QString& text = QString());
    void closeFiles();
    QString targetPath() const;

    Order order_;
    const ClientLink& link_;
    LineTiming timing_;
    int folder_ = -1;  // the local folder, opened once
    int temporary_ = -1;
    QString temporaryName_;  // set while the temporary file has a name in the folder
    bool replace_ = false;   // the client agreed to overwrite
    struct stat sourceStatus_ {};
    struct stat existingStatus_ {};
    Copier copier_ = Copier::KernelRange;
    QByteArray buffer_;
    QTimer tick_;
    qint64 done_ = 0;
    bool filling_ = false;  // the remote source is writing the temporary file
};
