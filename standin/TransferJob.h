// One download from the station into the local current folder, for every kind
// of station: only the file's source differs (FileSource.h), which fills the
// temporary file and, after a Move, removes the original.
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
// The file is flushed once, at the end, before it is named (on a thread of the
// pool; the job goes on from the event loop once the flush is done). It keeps the
// source's modification and access times, as cp -p and sftp -p keep them.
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
#include "FileSource.h"

class ClientLink;

class TransferJob : public QObject {
    Q_OBJECT
public:
    struct Order {
        // The station's file: it fills the temporary file and removes the original.
        std::shared_ptr<FileSource> source;
        QString sourceName;   // its name there
        QString sourceShown;  // the same as the station names it ("C:\TOOLS\X.EXE"), for texts
        QString targetDir;    // the local current folder
        QString targetName;   // the file's name there
        bool removeSource = false;
        // A source that is a file of this machine (a folder station's): its status
        // when it was opened, so that it is never the target; zero otherwise.
        struct stat sourceStatus {};
    };

    TransferJob(Order order, const ClientLink& link, QObject* parent = nullptr);
    ~TransferJob() override;

    // Begins on the event loop; ends with finished(), exactly once, unless destroyed first.
    void start();
    qint64 bytesDone() const { return order_.source->bytesDone(); }
    // The file's name as the station names it.
    const QString& name() const { return order_.sourceShown; }
    // The source's size, known from start() on.
    qint64 bytesTotal() const { return order_.source->bytesTotal(); }
    // Whether bytesTotal() is the file's size yet (a station elsewhere tells it
    // once the file is open there).
    bool sizeKnown() const { return order_.source->sizeKnown(); }
    // Whether the file is on the line now (not asking, not finished).
    bool isTransferring() const { return filling_; }

signals:
    // 0, or the class-4 code of the failure and the text for the client (empty:
    // the code's own text). The job has cleaned up before.
    void finished(qint32 code, const QString& text);

private:
    // What stands at the target's name now; `refusal` set when it must stay.
    struct TargetState {
        bool exists = false;
        struct stat status {};
        qint32 refusal = 0;
        QString text;
    };

    TargetState inspectTarget() const;
    void openFiles(bool replace);
    void completeCopy();
    // The flush has ended (`error`: its errno, or 0): the file is named.
    void placeFlushed(int error);
    // Puts the flushed temporary file at the target's name; false after end().
    bool placeFile();
    bool linkTemporaryAs(const QByteArray& name);
    void askToRemoveSource();
    void fail(qint32 code, const QString& text);
    void end(qint32 code, const QString& text = QString());
    void closeFiles();
    QString targetPath() const;

    Order order_;
    const ClientLink& link_;
    int folder_ = -1;  // the local folder, opened once
    int temporary_ = -1;
    QByteArray temporaryName_;  // set while the temporary file has a name in the folder
    bool replace_ = false;   // the client agreed to overwrite
    struct stat sourceStatus_ {};
    struct stat existingStatus_ {};
    bool filling_ = false;  // the source is writing the temporary file
    bool flushing_ = false;  // the temporary file is being flushed
};
