// The local side of an upload: the files of the local current folder that go
// onto the station, each opened for reading by descriptor below that folder,
// following no link on the way or at the end (FileDescriptor.h), and only
// regular files. A link, wherever it leads, is never read: a name that is one
// fails, a walk leaves it out and tells it, as a download's walk does on the
// station. Names are checked at the call (FileNames.h): relative, "/" between
// names, nothing that leaves the folder.
//
// Walking, a folder named brings its tree, read one folder at a time in its own
// order (EntryLine::FolderReader); each folder is told before its files, so that
// the station makes it also when it stays empty. Names the station cannot hold
// are left out and told.
#pragma once

#include <sys/stat.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "EntryLine.h"
#include "FileDescriptor.h"
#include "LeftOut.h"
#include "TreeSource.h"

class LocalWalk {
public:
    // A local file that went onto the station, for a Move.
    struct Original {
        std::shared_ptr<const FileDescriptor> folder;  // the folder it was opened in
        QString name;                                  // its name there
        struct stat status {};                         // when it was opened
        // Removes it only while its name still leads to the file copied (one
        // gone counts as removed): 0, or the class-4 code.
        qint32 remove() const;
    };

    // One file of the local current folder, opened: 0 and the file, or the code and its text.
    struct Opened {
        qint32 code = 0;
        QString text;
        FileDescriptor file;
        Original original;
    };
    // The file `name` (one name, or a relative path checked before) below `root`.
    static Opened OpenFile(const QString& root, const QString& name);
    // `path` below the folder `root`, for texts.
    static QString Joined(const QString& root, const QString& path);

    struct Step {
        enum Kind { File, Folder, Failed, End } kind = End;
        QString path;         // as PutFiles tells it: relative, with "/"
        QStringList parts;    // File, Folder: its names below the current folder
        FileDescriptor file;  // File: opened for reading
        Original original;    // File
        qint32 code = 0;      // Failed: the code and its text
        QString text;
    };

    // Whether the station can hold a name.
    using Holds = std::function<bool(const QString& name)>;
    // The files `names` of the folder `root`, and walking their trees; counts
    // into `shared` the files and bytes it finds. Null, and errno set, when
    // `root` cannot be opened.
    static std::shared_ptr<LocalWalk> Open(const QString& root, QStringList names, bool walk,
                                           Holds holds, std::shared_ptr<TreeSource::Shared> shared);
    // The folder `status` is never walked into (the station's target, when it
    // lies in the local tree: the files arriving there would be walked again).
    void avoid(const struct stat& status) { avoid_ = status, avoiding_ = true; }

    // The next file or folder, a failure, or the end. One thread at a time.
    Step next();
    const LeftOut::Record& leftOut() const { return leftOut_; }
    // The local file `path` (relative), for texts.
    QString shown(const QString& path) const;

private:
    struct Folder {
        QString path;
        QStringList parts;
        FileDescriptor fd;
    };
    struct Walking {
        QString path;
        QStringList parts;
        std::shared_ptr<const FileDescriptor> fd;
        std::unique_ptr<EntryLine::FolderReader> reader;
    };

    LocalWalk(FileDescriptor root, const QString& rootPath)
        : root_(std::move(root)), rootPath_(rootPath) {}
    // The file `name` of the open folder `folder`, opened for reading.
    Step openIn(std::shared_ptr<const FileDescriptor> folder, const QString& name,
                const QString& path, const QStringList& parts);
    Step failed(const QString& path, qint32 code, const QString& text);

    FileDescriptor root_;
    QString rootPath_;
    QStringList names_;
    qsizetype nameIndex_ = 0;
    bool walk_ = false;
    Holds holds_;
    std::shared_ptr<TreeSource::Shared> shared_;
    std::vector<Folder> folders_;  // to walk, the next one last
    std::unique_ptr<Walking> walking_;
    struct stat avoid_ {};
    bool avoiding_ = false;
    LeftOut::Record leftOut_{QLatin1Char('/')};  // local paths, as PutFiles tells them
};
