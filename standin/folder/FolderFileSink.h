// A folder station's side of an upload of one file: the local file is copied
// at the line's rate on the event loop (FolderFileSource, which reads a
// descriptor to its real end and fails as changed when it moved meanwhile) into
// a temporary file in the station's folder (LocalTree: unnamed where the file
// system allows, never through a link), flushed on a thread of the pool and
// only then renamed over the target. A failure, Abort or the sink's end leaves
// no temporary file.
#pragma once

#include <sys/stat.h>

#include <memory>

#include <QPointer>
#include <QString>

#include "FileSink.h"
#include "LineTiming.h"
#include "LocalTree.h"

class FolderFileSource;

class FolderFileSink : public FileSink, public std::enable_shared_from_this<FolderFileSink> {
public:
    // The file `name` of the open station folder `folder`; `exists`: a file of that name is there.
    FolderFileSink(std::shared_ptr<LocalTree> folder, const QString& name, bool exists, const LineTiming& timing);
    ~FolderFileSink() override;

    QString shown() const override { return folder_->shown({name_}); }
    bool targetExists() const override { return exists_; }
    void store(FileDescriptor source, const QString& sourceShown, const struct stat& status, bool replace,
               QObject* context, Done done) override;
    qint64 bytesDone() const override;
    void cancel() override;

    // A step of writing into the station's folder that failed: a folder that
    // refuses writing is the station's refusal, naming the folder (`folderShown`).
    static LocalTree::Failure Refusal(const LocalTree::Failure& failure, const QString& folderShown);

private:
    void copied(qint32 code, const QString& text);
    void flushed(int error);
    void finish(qint32 code, const QString& text = QString());

    std::shared_ptr<LocalTree> folder_;
    QString name_;
    bool exists_ = false;
    LineTiming timing_;
    struct stat status_ {};
    bool replace_ = false;
    std::shared_ptr<LocalTree::Temporary> temporary_;
    std::shared_ptr<FolderFileSource> copier_;
    qint64 copied_ = 0;
    bool flushing_ = false;
    QPointer<QObject> context_;
    Done done_;
};
