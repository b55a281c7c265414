// The local side of a download of many files: the local current folder, opened
// once for the request (O_PATH), and every folder and file below it made,
// entered and written relative to it without following a link, so that nothing
// is written outside it, also not through a link put in its way.
//
// Each file is written to a temporary file in its folder, unnamed where the file
// system allows (O_TMPFILE, else a name of LocalTemporaries), readable by its
// owner alone until finish() gives it its mode; it takes its name only in
// place(), once it is flushed. A temporary that is not placed goes with its
// last owner, and its name with it. Folders the request makes get the original
// folder's permission bits less the client's mask; after Abort, those still
// empty are removed again.
//
// Thread-safe: the line's thread makes temporary files while the event loop
// places others.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include "FileDescriptor.h"

class LocalTree {
public:
    // A step that failed: its class-4 code and the text for the client.
    struct Failure {
        qint32 code = 0;
        QString text;
        int error = 0;  // the errno value behind it, when there is one
        explicit operator bool() const { return code != 0; }
    };

    // One file being written.
    class Temporary {
    public:
        ~Temporary();
        Temporary(const Temporary&) = delete;
        Temporary& operator=(const Temporary&) = delete;

        int fd() const { return file_.get(); }
        // The file system it is on.
        dev_t device() const { return device_; }
        // The target's local path, for texts.
        const QString& shown() const { return shown_; }
        // Gives the complete file its mode: a file it replaces keeps its own,
        // a new one gets the original's permission bits (`permissions`, -1 when
        // unknown: 0666) less the client's mask; and, when
        // `times` is given, the original's access and modification times.
        Failure finish(int permissions, const timespec* times);

    private:
        friend class LocalTree;
        Temporary() = default;

        std::shared_ptr<const FileDescriptor> folder_;
        FileDescriptor file_;
        QByteArray temporaryName_;  // while it has a name in the folder
        QByteArray target_;
        QString shown_;
        dev_t device_ = 0;
        // In a folder this request made: no file was there before it, and no
        // other server's temporary file either.
        bool inMadeFolder_ = false;
        mode_t mask_ = 0;
        bool placed_ = false;
    };

    // Opens the folder `root`; null, and errno set, when it cannot be opened.
    static std::shared_ptr<LocalTree> Open(const QString& root, mode_t mask);
    // The same on a folder opened already (a folder station's current folder,
    // an upload's target): `shown` names it in texts, `separator` joins the
    // names below it there ("C:\ZIEL" and '\\').
    static std::shared_ptr<LocalTree> OfFolder(FileDescriptor folder, const QString& shown, QChar separator,
                                               mode_t mask);

    // Makes the folders of `parts` but the last where they are missing, and a
    // temporary file in the last of them for the file `parts.last()`.
    std::shared_ptr<Temporary> openTemporary(const QStringList& parts, Failure* failure);
    // Makes the folder `parts` where it is missing (a folder of a tree walked,
    // also when it stays empty).
    Failure makeFolder(const QStringList& parts);
    // Puts the complete, flushed temporary file in place: a file of its name is
    // replaced, a folder or a link there never (nor is a link written through),
    // and `source` (a file of this machine, the original) is never its own target.
    // Without `replace`, a file there is kept too (it came after the look that
    // found none).
    Failure place(Temporary& file, const struct stat* source, bool replace = true);
    // Removes the folders this request made that are still empty (after Abort).
    void removeMadeFolders();

    QString shown(const QStringList& parts) const;
    // The folder itself, as `shown` was given.
    const QString& rootShown() const { return path_; }
    int rootFd() const { return root_->get(); }

private:
    // A folder entered: its descriptor, its file system, whether this request made it.
    struct Folder {
        std::shared_ptr<const FileDescriptor> fd;
        dev_t device = 0;
        bool made = false;
    };

    LocalTree(FileDescriptor root, const QString& path, QChar separator, mode_t mask);
    // The folder `parts` (the root for none), made where it is missing (no
    // descriptor when it fails); the mutex is held.
    Folder folder(const QStringList& parts, qsizetype count, Failure* failure);

    std::shared_ptr<const FileDescriptor> root_;
    dev_t rootDevice_ = 0;
    QString path_;
    QChar separator_;
    mode_t mask_;
    std::mutex mutex_;
    // Folders entered lately, by their parts joined with "/"; only those in use
    // are kept once there are many.
    QHash<QString, Folder> folders_;
    std::vector<QString> made_;
};
