// A file of a folder station as a download's source: the descriptor opened and
// checked when the file was looked up, and only that one, is read to its real
// end (procfs and sysfs files announce sizes they do not hold). It is the file
// opened only if its size and time at the end are still those seen at open;
// else the download fails as changed during the transfer. The kernel copies (copy_file_range, else
// sendfile, else read and write) in steps of the line's size on the event loop,
// so that Abort lands within one step. A Move removes the original in the folder
// it was opened in, only while the name still names that file.
#pragma once

#include <sys/stat.h>

#include <algorithm>

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "FileDescriptor.h"
#include "FileSource.h"
#include "LineTiming.h"

class FolderFileSource : public FileSource {
public:
    // `file` opened in `folder` as `name`, with its status then; `shown` names it in texts.
    FolderFileSource(FileDescriptor file, FileDescriptor folder, const QString& name, const QString& shown,
                     const struct stat& status, const LineTiming& timing);

    void fill(FileDescriptor target, const QString& targetPath, QObject* context, Done done) override;
    void removeOriginal(QObject* context, Done done) override;
    qint64 bytesDone() const override { return done_; }
    // The size seen at open, or what arrived of a file that holds more.
    qint64 bytesTotal() const override { return std::max<qint64>(status_.st_size, done_); }
    bool sizeKnown() const override { return true; }
    int permissions() const override { return static_cast<int>(status_.st_mode & 07777); }
    void cancel() override;

    // Removes the entry `name` of the open folder `folder` only while it is the
    // file `status` names; one gone counts as removed. 0, or the code.
    static qint32 RemoveIfSame(int folder, const QString& name, const struct stat& status);

private:
    enum class Copier { KernelRange, SendFile, ReadWrite };
    void step();
    // The end of the file was read.
    void ended();
    void finish(qint32 code, const QString& text = QString());

    // The source stays open until the download ends: while it is, its inode
    // number cannot pass to another file, so a Move tells the original by it.
    FileDescriptor file_;
    FileDescriptor folder_;
    QString name_;
    QString shown_;
    struct stat status_ {};
    LineTiming timing_;
    FileDescriptor target_;
    QString targetPath_;
    QPointer<QObject> context_;
    Done whenDone_;
    Copier copier_ = Copier::KernelRange;
    QByteArray buffer_;
    QTimer tick_;
    qint64 done_ = 0;
};
