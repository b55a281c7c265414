/*
 * Downloads station files into the local tree. next() works first on the folder being read, then
 * on the stack of folders found, then on the order's names, and gives each turn a fresh byte
 * allowance from the line timing. takeName() and takeEntry() resolve a file and pass it to copy(),
 * which either copies it at once within the turn or hands it to a FolderFileSource and parks the
 * walk until that source calls back. Each outcome goes through fileEnded(), which counts the
 * bytes, finishes the temporary with the original's mode and times, and hands it to the sink, with
 * a removal step when the order moves.
 */
#include "folder/FolderTreeSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "FileNames.h"
#include "LocalFileErrors.h"
#include "ResultCodes.h"
#include "ServerTexts.h"
#include "ZarnikDataServer.h"
#include "folder/FolderFileSource.h"

namespace Z = ZarnikDataServer;
using ResultCodes::Failure;

namespace {

// TreeNotFound also tells takeName() when a name that is missing as a file may be tried as a
// folder to walk.
const qint32 TreeNotFound = Failure(Z::Failure::NotFound);
const qint32 TreeAccessDenied = Failure(Z::Failure::AccessDenied);
const qint32 TreeOpenFailed = Failure(Z::Failure::OpenFailed);
const qint32 TreePathInaccessible = Failure(Z::Failure::PathInaccessible);

QString Shown(const Station::Place& place, const QString& name) {
    // The place's text and the name, with a backslash between them only when the place has
    // folders.
    return place.text() + (place.folders.isEmpty() ? QString() : QStringLiteral("\\")) + name;
}

// The text of a look-up that found nothing to copy, naming what the station calls it.
QString TextOf(const FolderStation::Resolved& resolved, const QString& shown) {
    // The look-up's own text comes first; an access denial with no text is told as a refused
    // symbolic link, and any other code gets its standard text and the shown name.
    if (!resolved.text.isEmpty()) return resolved.text;
    if (resolved.code == TreeAccessDenied)
        return LocalFileErrors::Text(TreeAccessDenied, shown, LocalFileErrors::SymbolicLinkReason());
    return QStringLiteral("%1 %2").arg(ServerTexts::FailureText(resolved.code), shown);
}

}  // namespace

FolderTreeSource::FolderTreeSource(FolderStation& station, const Station::Place& current, Order order,
                                   const LineTiming& timing)
    : station_(&station), current_(current), order_(std::move(order)), timing_(timing) {
    // turn_ is single-shot; nextTurn() changes its interval to keep to the line's rate.
    turn_.setSingleShot(true);
    turn_.setInterval(0);
    connect(&turn_, &QTimer::timeout, this, &FolderTreeSource::next);
    progress_.setInterval(50);
    connect(&progress_, &QTimer::timeout, this, [this] {
        if (copying_) order_.shared->bytesDone = bytesBefore_ + copying_->bytesDone();
    });
    ::fstat(order_.local->rootFd(), &localRoot_);
}

// Destruction goes through cancel(), which stops the timers and lets go of any running copy and of
// the folder being read.
FolderTreeSource::~FolderTreeSource() { cancel(); }

void FolderTreeSource::start(Sink sink) {
    sink_ = std::move(sink);
    turn_.start();
}

void FolderTreeSource::wake() {
    // Resumes a walk parked on a closed request; while a copy runs, its callback restarts the
    // turn.
    if (!cancelled_ && !copying_ && !ended_) turn_.start();
}

void FolderTreeSource::cancel() {
    cancelled_ = true;
    turn_.stop();
    progress_.stop();
    // Its temporary file goes with the callback that held it.
    if (copying_) copying_->cancel();
    copying_.reset();
    walking_.reset();
}

void FolderTreeSource::nextTurn() {
    // The line's rate: once a turn has spent its bytes, the next waits a step.
    turn_.setInterval(turnBytes_ > 0 ? 0 : timing_.tickMs);
    turn_.start();
}

void FolderTreeSource::next() {
    if (cancelled_ || copying_ || ended_) return;
    // Each turn's allowance starts again at bytesPerTick, and bytes left unused by the last turn
    // are not carried over.
    turnBytes_ = timing_.bytesPerTick;
    for (int step = 0; step < StepsPerTurn; ++step) {
        // A stop leaves the loop for the end below, where the walk and the pending folders are
        // dropped and the end is told.
        if (order_.shared->stopStarting.load()) break;
        // The request lags behind: wake() goes on.
        if (!order_.shared->open.load()) return;
        // The folder being read comes first, so all its entries are taken before any other folder
        // or name is looked at.
        if (walking_) {
            if (takeEntry()) return;
            continue;
        }
        if (!folders_.empty()) {
            // folders_ is a stack: the folder found last is entered first.
            Folder folder = std::move(folders_.back());
            folders_.pop_back();
            enter(std::move(folder));
            continue;
        }
        if (nameIndex_ < order_.names.size()) {
            if (takeName(order_.names.at(nameIndex_++))) return;
            continue;
        }
        ended_ = true;
        break;
    }
    // If the steps ran out with more left to do, another turn follows. Otherwise, at the end or on
    // a stop, everything pending is dropped and the sink is told what was left out and then ended,
    // once only, since ended_ blocks any further turn.
    if (!ended_ && !order_.shared->stopStarting.load()) return nextTurn();
    ended_ = true;
    walking_.reset();
    folders_.clear();
    if (!leftOut_.isEmpty()) sink_.leftOut(leftOut_);
    sink_.ended();
}

const FolderStation::Resolved& FolderTreeSource::folderOfNames(const Station::Place& place) {
    // The cache is keyed on the folder parts alone, so names that follow in the same folder reuse
    // one look-up and one descriptor. A failed look-up is cached too, so the next names of that
    // folder fail with its code without another walk.
    if (namesFolder_ && namesFolderKey_ == place.folders) return *namesFolder_;
    namesFolderKey_ = place.folders;
    namesFolder_ = std::make_unique<FolderStation::Resolved>(station_->walk(place));
    // The old descriptor is let go here, while the copies handed to copy() keep it alive as long
    // as their files need it; only a folder that was found gets one.
    namesFolderFd_.reset();
    if (namesFolder_->outcome == FolderStation::Resolved::Found)
        namesFolderFd_ = std::make_shared<const FileDescriptor>(std::move(namesFolder_->folder));
    return *namesFolder_;
}

bool FolderTreeSource::takeName(const QString& name) {
    // A station destroyed meanwhile (QPointer) makes every name fail as inaccessible.
    if (!station_) {
        fail(name, TreePathInaccessible, QString());
        return false;
    }
    // The last part is the file and the rest are folders below the current place, e.g. parts TOOLS
    // and X.DAT look for X.DAT in the folder TOOLS of the current place.
    QStringList parts = FileNames::Parts(name, FileNames::Notation::Station);
    const QString fileName = parts.takeLast();
    Station::Place place = current_;
    place.folders += parts;
    const FolderStation::Resolved& folder = folderOfNames(place);
    if (folder.outcome != FolderStation::Resolved::Found) {
        fail(name, folder.code, TextOf(folder, Shown(place, fileName)));
        return false;
    }
    // The file is opened relative to the cached folder's descriptor, so its folder is not looked
    // up again by path.
    FolderStation::Resolved file = station_->openFileIn(namesFolderFd_->get(), folder.place, fileName);
    // The local target takes the folders as the station resolved them, below the current folder:
    // resolved folders A and Tools with current A give Tools. The file name also comes from the
    // look-up.
    const QStringList local = folder.place.folders.mid(current_.folders.size());
    if (file.outcome == FolderStation::Resolved::Found) {
        const QStringList target = local + QStringList{file.fileName};
        return copy(std::move(file), namesFolderFd_, name, target);
    }
    // A name is tried as a folder only when walking and only when it is plainly missing as a file;
    // a file refused for another reason is not tried.
    if (order_.walk && file.outcome == FolderStation::Resolved::Missing && file.code == TreeNotFound) {
        Station::Place below = folder.place;
        below.folders << fileName;
        FolderStation::Resolved tree = station_->walk(below);
        if (tree.outcome == FolderStation::Resolved::Found) {
            // A folder, not a file: its files count instead, as they are found.
            --order_.shared->filesKnown;
            // Its files are told below the name as it was asked and stored locally under the
            // folder's resolved last part.
            Folder walked{tree.place, name, local + QStringList{tree.place.folders.last()}};
            enter(std::move(walked));
            return false;
        }
    }
    fail(name, file.code, TextOf(file, Shown(folder.place, fileName)));
    return false;
}

void FolderTreeSource::enter(Folder folder) {
    // With no station, a default Resolved whose code is 0 is told as inaccessible.
    FolderStation::Resolved opened = station_ ? station_->walk(folder.place) : FolderStation::Resolved();
    if (!station_ || opened.outcome != FolderStation::Resolved::Found) {
        fail(folder.told, opened.code ? opened.code : TreePathInaccessible, TextOf(opened, folder.place.text()));
        return;
    }
    struct stat status {};
    // The local current folder lying on the station is not walked into: the
    // files arriving there would be walked again.
    if (::fstat(opened.folder.get(), &status) == 0 && SameFile(status, localRoot_)) return;
    // The local folder is made before any entry is read, so it exists even when no file in it is
    // copied.
    if (const LocalTree::Failure made = order_.local->makeFolder(folder.local)) {
        fail(folder.told, made.code, made.text);
        return;
    }
    // The folder's descriptor is shared by every file copied from it, so an original can still be
    // removed relative to it after the walk has moved on.
    auto fd = std::make_shared<const FileDescriptor>(std::move(opened.folder));
    auto reader = std::make_unique<EntryLine::FolderReader>(FileDescriptor(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0)),
                                                             EntryLine::Links::Leave);
    // A reader that did not open leaves the local folder made but reads none of its entries.
    if (!reader->isOpen()) {
        fail(folder.told, TreePathInaccessible,
             LocalFileErrors::Text(TreePathInaccessible, folder.place.text(), errno, LocalFileErrors::Access::Read));
        return;
    }
    // What the folder leaves out is named after it.
    leftOut_.setFolder(folder.told);
    walking_ = std::make_unique<Walking>(Walking{std::move(folder), std::move(fd), std::move(reader)});
}

bool FolderTreeSource::takeEntry() {
    EntryLine::Entry entry;
    // When the reader gives no more entries, the folder is closed and leftOut_ no longer names it,
    // so entries left out later are not told under it.
    if (!walking_->reader->next(entry, leftOut_)) {
        leftOut_.setFolder(QString());
        walking_.reset();
        return false;
    }
    // What a listing of the station would not show is not fetched either.
    if (!Station::IsListable(entry.name)) {
        leftOut_.add(entry.name, LeftOut::ReasonFor(entry.name));
        return false;
    }
    const Folder& in = walking_->folder;
    Folder found{in.place, in.told + QLatin1Char('\\') + entry.name, in.local + QStringList{entry.name}};
    found.place.folders << entry.name;
    // The station path must stay within MaxPathLength; a longer one, folder or file alike, is left
    // out as too long, and a folder left out is not walked.
    if (found.place.text().size() > Station::MaxPathLength) {
        leftOut_.add(entry.name, LeftOut::Reason::TooLong);
        return false;
    }
    // Folders are only pushed here and are entered once the current folder has been read to its
    // end.
    if (entry.isDir) {
        folders_.push_back(std::move(found));
        return false;
    }
    // A file is counted before it is opened, so one that fails to open is still among those known.
    ++order_.shared->filesKnown;
    FolderStation::Resolved file = station_ ? station_->openFileIn(walking_->fd->get(), in.place, entry.name)
                                            : FolderStation::Resolved();
    if (!station_ || file.outcome != FolderStation::Resolved::Found) {
        fail(found.told, file.code ? file.code : TreeNotFound, TextOf(file, Shown(in.place, entry.name)));
        return false;
    }
    return copy(std::move(file), walking_->fd, found.told, found.local);
}

bool FolderTreeSource::copy(FolderStation::Resolved file, std::shared_ptr<const FileDescriptor> folder,
                            const QString& told, const QStringList& local) {
    // The size seen at open goes into bytesKnown now, and fileEnded() adds whatever arrives beyond
    // it.
    const qint64 size = file.fileStatus.st_size;
    order_.shared->bytesKnown += size;
    LocalTree::Failure failure;
    std::shared_ptr<LocalTree::Temporary> temporary = order_.local->openTemporary(local, &failure);
    if (!temporary) {
        fail(told, failure.code, failure.text, size);
        return false;
    }
    const struct stat status = file.fileStatus;
    const QString name = file.fileName;
    const QString shown = Shown(file.place, name);
    // The original stays open, shared with the callbacks, until fileEnded() and any removal are
    // done.
    auto original = std::make_shared<const FileDescriptor>(std::move(file.file));
    // A small file is copied now, on the turn; one that holds more than it
    // showed goes on by the source below from where this ended.
    qint64 carried = 0;
    // Only a file strictly smaller than the turn's remaining bytes is tried at once: with 65536
    // bytes left, a file of 65536 bytes goes to the source.
    if (size < turnBytes_) {
        QString text;
        const qint32 code = copyAtOnce(original->get(), *temporary, shown, &carried, &text);
        // A code of -1 falls through to the source, with the carried bytes already in the
        // temporary.
        if (code >= 0) {
            if (code == 0) {
                // The file read is the file opened only if its size and time are still those seen then.
                struct stat now {};
                // The size and the modification time are compared to the nanosecond, and an fstat
                // that fails counts as a change.
                const bool looked = ::fstat(original->get(), &now) == 0;
                if (!looked || now.st_size != status.st_size || now.st_mtim.tv_sec != status.st_mtim.tv_sec ||
                    now.st_mtim.tv_nsec != status.st_mtim.tv_nsec) {
                    const qint32 changed = Failure(Z::Failure::Transfer);
                    // The size told is the current one, or the bytes actually read when fstat
                    // failed.
                    const quint64 seen = static_cast<quint64>(looked ? now.st_size : carried);
                    fileEnded(changed,
                              LocalFileErrors::Text(changed, shown,
                                                    LocalFileErrors::ChangedReason(seen, static_cast<quint64>(size))),
                              told, size, carried, temporary, original, folder, name, status);
                    return false;
                }
            }
            fileEnded(code, text, told, size, carried, temporary, original, folder, name, status);
            return false;
        }
    }
    // The source gets duplicates, which share the file offsets, so it reads and writes on from
    // byte carried, where copyAtOnce stopped, while the temporary and the shared original keep
    // their own descriptors.
    FileDescriptor target(::fcntl(temporary->fd(), F_DUPFD_CLOEXEC, 0));
    if (!target) {
        fail(told, TreeOpenFailed,
             LocalFileErrors::Text(TreeOpenFailed, temporary->shown(), errno, LocalFileErrors::Access::Write), size);
        return false;
    }
    FileDescriptor reading(::fcntl(original->get(), F_DUPFD_CLOEXEC, 0));
    if (!reading) {
        fail(told, TreeOpenFailed, LocalFileErrors::Text(TreeOpenFailed, shown, errno, LocalFileErrors::Access::Read),
             size);
        return false;
    }
    // carried is counted into bytesBefore_ for the progress shown while the source runs, then
    // taken back in the callback, since fileEnded() adds the whole.
    bytesBefore_ += carried;
    copying_ = std::make_shared<FolderFileSource>(std::move(reading), FileDescriptor(), name, shown, status, timing_);
    progress_.start();
    copying_->fill(std::move(target), temporary->shown(), this,
                   [this, temporary, original, folder, told, name, status, size, carried](qint32 code,
                                                                                          const QString& text) {
                       // Still on the source's own call: it goes from the event loop.
                       std::shared_ptr<FolderFileSource> source = std::move(copying_);
                       // The empty lambda holds the last reference, so the source is destroyed
                       // only after this callback has returned to it.
                       QTimer::singleShot(0, this, [source] {});
                       progress_.stop();
                       // What came before the source took over counts once, with the rest.
                       bytesBefore_ -= carried;
                       fileEnded(code, text, told, size, carried + source->bytesDone(), temporary, original, folder,
                                 name, status);
                       // The walk resumes with no wait after a file the source has copied.
                       turn_.setInterval(0);
                       turn_.start();
                   });
    return true;
}

qint32 FolderTreeSource::copyAtOnce(int source, const LocalTree::Temporary& target, const QString& shown,
                                    qint64* copied, QString* text) {
    // The buffer is allocated on first use, at most 64 KiB and never more than bytesPerTick.
    if (buffer_.isEmpty()) buffer_.resize(static_cast<qsizetype>(std::min<qint64>(timing_.bytesPerTick, 64 * 1024)));
    // Read to the real end (a file may hold more or less than it showed), while the turn has bytes left.
    while (turnBytes_ > 0) {
        const ssize_t got =
            ::read(source, buffer_.data(), static_cast<size_t>(std::min<qint64>(buffer_.size(), turnBytes_)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const qint32 code = Failure(Z::Failure::Transfer);
            *text = LocalFileErrors::Text(code, shown, errno, LocalFileErrors::Access::Read);
            return code;
        }
        // Zero bytes read is the file's real end, whatever size it showed.
        if (got == 0) return 0;
        // Short writes go on until all the bytes read are written; an interrupted write is
        // retried.
        for (ssize_t written = 0; written < got;) {
            const ssize_t n = ::write(target.fd(), buffer_.constData() + written, static_cast<size_t>(got - written));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const qint32 code = Failure(Z::Failure::DiskError);
                *text = LocalFileErrors::Text(code, target.shown(), errno, LocalFileErrors::Access::Write);
                return code;
            }
            written += n;
        }
        *copied += got;
        turnBytes_ -= got;
    }
    // The turn's bytes ran out before the end, and -1 tells copy() to go on by the source.
    return -1;
}

void FolderTreeSource::fileEnded(qint32 code, const QString& text, const QString& told, qint64 size,
                                 qint64 arrived, std::shared_ptr<LocalTree::Temporary> temporary,
                                 std::shared_ptr<const FileDescriptor> original,
                                 std::shared_ptr<const FileDescriptor> folder, const QString& name,
                                 const struct stat& status) {
    // The bytes that arrived are counted: size 1000 and 1200 arrived add 200 to bytesKnown, while
    // 800 arrived adds nothing.
    bytesBefore_ += arrived;
    order_.shared->bytesDone = bytesBefore_;
    order_.shared->bytesKnown += std::max<qint64>(arrived - size, 0);
    // A failed file is told with its size as it was known, and its temporary is not finished.
    if (code != 0) return fail(told, code, text, size);
    // The original's times; a time that cannot be set costs the file nothing.
    const timespec times[2] = {status.st_atim, status.st_mtim};
    // 07777 keeps the setuid, setgid and sticky bits too, and both the access and modification
    // times are handed on.
    if (const LocalTree::Failure finished = temporary->finish(static_cast<int>(status.st_mode & 07777), times))
        return fail(told, finished.code, finished.text, size);
    Written written{told, arrived, temporary, status, {}};
    // With a move order, the sink gets a step that calls RemoveIfSame() with the folder's
    // descriptor, the name and the status seen at open, and reports its code with an empty text;
    // the captured descriptors keep the folder and the original open until then.
    if (order_.move)
        written.removeOriginal = [original, folder, name, status](QObject*, FileSource::Done done) {
            done(FolderFileSource::RemoveIfSame(folder->get(), name, status), QString());
        };
    sink_.written(std::move(written));
}

void FolderTreeSource::fail(const QString& told, qint32 code, const QString& text, qint64 size) {
    // A failure without text gets the code's standard text followed by the name as told.
    sink_.failed(told, code, text.isEmpty() ? QStringLiteral("%1 %2").arg(ServerTexts::FailureText(code), told) : text,
                 size);
}
