/*
 * Opens the local files of an upload for reading, each by descriptor relative to a folder already
 * open, never by a full path. `OpenFile` does this for one name and returns at once. A walk made
 * by `Open` hands out one `Step` per call of `next()`, and the caller goes on until `End`;
 * `avoid()` is called before the first `next()`. Each call takes, in this order: the entries of
 * the folder being read, then the folders waiting on a stack, then the next name given. Files
 * found and their bytes are counted into `shared_`, and names left out are gathered in `leftOut_`.
 */
#include "LocalWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "LocalFileErrors.h"
#include "ResultCodes.h"
#include "ServerTexts.h"
#include "Station.h"
#include "ZarnikDataServer.h"
#include "folder/FolderFileSource.h"

namespace Z = ZarnikDataServer;
using LocalFileErrors::Access;
using ResultCodes::Failure;

namespace {

// The class-4 codes used for failed opens, computed once.
const qint32 NotFound = Failure(Z::Failure::NotFound);
const qint32 AccessDenied = Failure(Z::Failure::AccessDenied);
const qint32 OpenFailed = Failure(Z::Failure::OpenFailed);

// Names reach the open calls in the local file system's encoding.
QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// Why the local file `shown` could not be opened (`error`), as the code and its text.
std::pair<qint32, QString> OpenFailure(const QString& shown, int error) {
    // `ELOOP` is told as a link refused, with access denied.
    if (error == ELOOP)
        return {AccessDenied,
                LocalFileErrors::Text(AccessDenied, shown, LocalFileErrors::SymbolicLinkReason())};
    // A missing name, or a name used as a folder that is not one, is told as not found; any other
    // error is an open failure with the errno text.
    if (error == ENOENT || error == ENOTDIR)
        return {NotFound, QStringLiteral("%1 %2").arg(ServerTexts::FailureText(NotFound), shown)};
    return {OpenFailed, LocalFileErrors::Text(OpenFailed, shown, error, Access::Read)};
}

}  // namespace

// Example: root "/home/a" and path "b/c" give "/home/a/b/c"; root "/" gives "/b/c", with no
// doubled slash.
QString LocalWalk::Joined(const QString& root, const QString& path) {
    return (root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')) + path;
}

// A default `Original` has no folder: nothing is removed and 0 is returned. Otherwise the name is
// checked in the folder it was opened in, against the status taken when it was opened.
qint32 LocalWalk::Original::remove() const {
    if (!folder) return 0;
    return FolderFileSource::RemoveIfSame(folder->get(), name, status);
}

// Example: name "a/b.txt" gives the folder part "a", opened below `root`, and the file "b.txt" in
// it; `openIn` gets the parts ["a", "b.txt"].
LocalWalk::Opened LocalWalk::OpenFile(const QString& root, const QString& name) {
    Opened opened;
    // With `O_PATH` the root serves only as the anchor for the opens below it.
    FileDescriptor folder(::open(Native(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        const qint32 code = Failure(Z::Failure::PathInaccessible);
        opened.code = code;
        opened.text = LocalFileErrors::Text(code, root, errno, Access::Read);
        return opened;
    }
    LocalWalk walk(std::move(folder), root);
    QStringList parts = name.split(QLatin1Char('/'));
    const QString fileName = parts.takeLast();
    std::shared_ptr<const FileDescriptor> in;
    // For a single name the root descriptor itself is moved into the shared folder. The local
    // `walk` ends with this call, so it needs it no longer.
    if (parts.isEmpty()) {
        in = std::make_shared<const FileDescriptor>(std::move(walk.root_));
    } else {
        FileDescriptor parent = BeneathOpen::Open(
            walk.root_.get(), Native(parts.join(QLatin1Char('/'))), O_RDONLY | O_DIRECTORY);
        if (!parent) {
            std::tie(opened.code, opened.text) = OpenFailure(walk.shown(name), errno);
            return opened;
        }
        in = std::make_shared<const FileDescriptor>(std::move(parent));
    }
    // `parts << fileName` appends the file name, so `openIn` gets the full list of parts.
    Step step = walk.openIn(in, fileName, name, parts << fileName);
    opened.code = step.code;
    opened.text = step.text;
    opened.file = std::move(step.file);
    opened.original = std::move(step.original);
    return opened;
}

// Only the root is opened here; each name is opened by `next()`, in its turn.
std::shared_ptr<LocalWalk> LocalWalk::Open(const QString& root, QStringList names, bool walk,
                                           Holds holds,
                                           std::shared_ptr<TreeSource::Shared> shared) {
    FileDescriptor folder(::open(Native(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return nullptr;
    std::shared_ptr<LocalWalk> opened(new LocalWalk(std::move(folder), root));
    opened->names_ = std::move(names);
    opened->walk_ = walk;
    opened->holds_ = std::move(holds);
    opened->shared_ = std::move(shared);
    return opened;
}

QString LocalWalk::shown(const QString& path) const { return Joined(rootPath_, path); }

LocalWalk::Step LocalWalk::failed(const QString& path, qint32 code, const QString& text) {
    Step step;
    step.kind = Step::Failed;
    step.path = path;
    step.code = code;
    step.text = text;
    return step;
}

LocalWalk::Step LocalWalk::openIn(std::shared_ptr<const FileDescriptor> folder, const QString& name,
                                  const QString& path, const QStringList& parts) {
    // Without waiting (a FIFO answers at once) and without following a link.
    FileDescriptor file = BeneathOpen::Open(folder->get(), Native(name), O_RDONLY);
    if (!file) {
        const auto [code, text] = OpenFailure(shown(path), errno);
        return failed(path, code, text);
    }
    Step step;
    // The status comes from the open descriptor, so it describes the file that will be read.
    // `Original::remove` compares against it later.
    if (::fstat(file.get(), &step.original.status) != 0) {
        const int error = errno;
        return failed(path, OpenFailed,
                      LocalFileErrors::Text(OpenFailed, shown(path), error, Access::Read));
    }
    // A folder named where a file is wanted is told as not found; FIFOs, devices and the like fail
    // as not regular.
    if (S_ISDIR(step.original.status.st_mode))
        return failed(path, NotFound,
                      QStringLiteral("%1 %2").arg(ServerTexts::FailureText(NotFound), shown(path)));
    if (!S_ISREG(step.original.status.st_mode))
        return failed(
            path, OpenFailed,
            LocalFileErrors::Text(OpenFailed, shown(path), LocalFileErrors::NotRegularReason()));
    // Reading waits for the disk again from here on.
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    step.kind = Step::File;
    step.path = path;
    step.parts = parts;
    step.file = std::move(file);
    step.original.folder = std::move(folder);
    step.original.name = name;
    // Bytes are counted only for a file opened as regular.
    if (shared_) shared_->bytesKnown += step.original.status.st_size;
    return step;
}

LocalWalk::Step LocalWalk::next() {
    for (;;) {
        if (walking_) {
            EntryLine::Entry entry;
            // The reader is exhausted, so the folder is done. Clearing the folder of `leftOut_`
            // keeps later left-out names from being named after it.
            if (!walking_->reader->next(entry, leftOut_)) {
                leftOut_.setFolder(QString());
                walking_.reset();
                continue;
            }
            // What the station cannot hold is left out, as a download leaves out
            // what this machine's listing would not show.
            if (!holds_ || !holds_(entry.name)) {
                // Without `holds_`, every entry is left out. A name that `Station::IsListable`
                // accepts but `holds_` refuses is told as `NotShort`; any other gets the reason
                // `LeftOut` finds for it.
                leftOut_.add(entry.name, Station::IsListable(entry.name)
                                             ? LeftOut::Reason::NotShort
                                             : LeftOut::ReasonFor(entry.name));
                continue;
            }
            const QString path = walking_->path + QLatin1Char('/') + entry.name;
            const QStringList parts = walking_->parts + QStringList{entry.name};
            if (entry.isDir) {
                // A subfolder is opened below the folder being read and stacked. Because the stack
                // is taken from its end, the subfolder found last is walked first, depth-first:
                // its own subfolders go on top and come before its older siblings.
                FileDescriptor fd = BeneathOpen::Open(walking_->fd->get(), Native(entry.name),
                                                      O_RDONLY | O_DIRECTORY);
                if (!fd) {
                    const auto [code, text] = OpenFailure(shown(path), errno);
                    return failed(path, code, text);
                }
                folders_.push_back(Folder{path, parts, std::move(fd)});
                continue;
            }
            // The file counts as known before it is opened, so it counts also when the open fails.
            if (shared_) ++shared_->filesKnown;
            return openIn(walking_->fd, entry.name, path, parts);
        }
        if (!folders_.empty()) {
            Folder folder = std::move(folders_.back());
            folders_.pop_back();
            struct stat status {};
            // The folder to avoid is skipped without a step. Should `fstat` fail, it is walked.
            if (::fstat(folder.fd.get(), &status) == 0 && avoiding_ && SameFile(status, avoid_))
                continue;
            auto fd = std::make_shared<const FileDescriptor>(std::move(folder.fd));
            // The reader reads a duplicate of the descriptor, so `fd` stays free for opening the
            // folder's entries.
            auto reader = std::make_unique<EntryLine::FolderReader>(
                FileDescriptor(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0)), EntryLine::Links::LeaveHere);
            if (!reader->isOpen()) {
                const qint32 code = Failure(Z::Failure::PathInaccessible);
                return failed(folder.path, code,
                              LocalFileErrors::Text(code, shown(folder.path), errno, Access::Read));
            }
            // What the folder leaves out is named after it.
            leftOut_.setFolder(folder.path);
            walking_ = std::make_unique<Walking>(
                Walking{folder.path, folder.parts, fd, std::move(reader)});
            // The folder is told before any of its entries, so that the station makes it even when
            // it stays empty.
            Step step;
            step.kind = Step::Folder;
            step.path = folder.path;
            step.parts = folder.parts;
            return step;
        }
        // All names are used and nothing waits to be walked: a default `Step` is `End`.
        if (nameIndex_ >= names_.size()) return Step();
        const QString name = names_.at(nameIndex_++);
        const QStringList parts = name.split(QLatin1Char('/'));
        // The folder of the name, opened below the current folder without following a link.
        std::shared_ptr<const FileDescriptor> in;
        // A duplicate of the root, so `root_` stays with the walk while this folder goes with its
        // steps.
        if (parts.size() == 1) {
            in = std::make_shared<const FileDescriptor>(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
        } else {
            FileDescriptor parent = BeneathOpen::Open(
                root_.get(), Native(parts.first(parts.size() - 1).join(QLatin1Char('/'))),
                O_RDONLY | O_DIRECTORY);
            if (!parent) {
                const auto [code, text] = OpenFailure(shown(name), errno);
                return failed(name, code, text);
            }
            in = std::make_shared<const FileDescriptor>(std::move(parent));
        }
        // When walking, a name is tried as a folder first. Should that open fail for any reason,
        // the name is opened as a file, and that open's error is the one told.
        if (walk_) {
            FileDescriptor folder =
                BeneathOpen::Open(in->get(), Native(parts.last()), O_RDONLY | O_DIRECTORY);
            if (folder) {
                // A folder, not a file: its files count instead, as they are found.
                if (shared_) --shared_->filesKnown;
                folders_.push_back(Folder{name, parts, std::move(folder)});
                continue;
            }
        }
        return openIn(in, parts.last(), name, parts);
    }
}
