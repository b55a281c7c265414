#include "LocalTemporaries.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QThreadPool>
#include <cerrno>
#include <csignal>
#include <limits>
#include <mutex>
#include <vector>

#include "FileDescriptor.h"

namespace LocalTemporaries {
namespace {

constexpr char Prefix[] = ".zarnik-";
// Ends in a byte that is no UTF-8: no station's name can take it.
constexpr char Suffix[] = ".part\xff";

// The process a temporary file's name tells, or 0 when the name is none of ours.
pid_t OwnerOf(QByteArrayView name) {
    if (!name.startsWith(Prefix) || !name.endsWith(Suffix)) return 0;
    const QByteArrayView middle =
        name.sliced(sizeof Prefix - 1, name.size() - (sizeof Prefix - 1) - (sizeof Suffix - 1));
    const qsizetype dash = middle.indexOf('-');
    if (dash <= 0 || dash + 1 == middle.size()) return 0;
    bool isNumber = false;
    const qlonglong pid = middle.first(dash).toLongLong(&isNumber);
    return isNumber && pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid)
                                                                           : 0;
}

// The folders looked through, with their modification time then; downloads of
// many files write from the line's thread too.
std::mutex lookedThroughMutex;
QHash<QPair<dev_t, ino_t>, timespec>& LookedThrough() {
    static QHash<QPair<dev_t, ino_t>, timespec> folders;
    return folders;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

QByteArray Name() {
    return Prefix + QByteArray::number(::getpid()) + '-' +
           QByteArray::number(QRandomGenerator::global()->generate64(), 36) + Suffix;
}

void RemoveStale(int folder) {
    struct stat status {};
    if (::fstat(folder, &status) != 0) return;
    const QPair<dev_t, ino_t> key(status.st_dev, status.st_ino);
    {
        std::lock_guard lock(lookedThroughMutex);
        const auto known = LookedThrough().constFind(key);
        if (known != LookedThrough().constEnd() && SameTime(*known, status.st_mtim)) return;
    }
    std::vector<QByteArray> stale;
    BeneathOpen::EachName(folder, [&](const char* name) {
        const pid_t owner = OwnerOf(QByteArrayView(name));
        if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH)
            stale.emplace_back(name);
    });
    for (const QByteArray& name : stale) {
        struct stat file {};
        if (::fstatat(folder, name.constData(), &file, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(file.st_mode))
            ::unlinkat(folder, name.constData(), 0);
    }
    // Looked at again after the removals, which changed the folder themselves.
    if (::fstat(folder, &status) != 0) return;
    std::lock_guard lock(lookedThroughMutex);
    LookedThrough().insert(key, status.st_mtim);
}

OwnChange::OwnChange(int folder) : folder_(folder) {
    struct stat status {};
    if (::fstat(folder_, &status) != 0) return;
    key_ = {status.st_dev, status.st_ino};
    std::lock_guard lock(lookedThroughMutex);
    const auto known = LookedThrough().constFind(key_);
    clean_ = known != LookedThrough().constEnd() && SameTime(*known, status.st_mtim);
}

OwnChange::~OwnChange() {
    struct stat status {};
    if (!clean_ || ::fstat(folder_, &status) != 0) return;
    std::lock_guard lock(lookedThroughMutex);
    LookedThrough().insert(key_, status.st_mtim);
}

QThreadPool& FlushThreads() {
    static QThreadPool* pool = [] {
        auto* threads = new QThreadPool(QCoreApplication::instance());
        threads->setMaxThreadCount(16);
        return threads;
    }();
    return *pool;
}

namespace {
// Flushes each of `devices` (a descriptor of its own on each file system) on
// FlushThreads(): one file alone by fdatasync, else by syncfs.
void Flush(std::map<dev_t, int> devices, bool alone, QObject* context,
           std::function<void(const FlushErrors&)> flushed);
}  // namespace

void FlushTogether(const std::vector<int>& files, QObject* context,
                   std::function<void(const FlushErrors&)> flushed) {
    // One descriptor of its own for each file system the batch is on; a file
    // that cannot be looked at gets no flush (FlushErrorOf fails it).
    std::map<dev_t, int> devices;
    for (const int file : files) {
        struct stat status {};
        if (::fstat(file, &status) != 0 || devices.count(status.st_dev)) continue;
        devices[status.st_dev] = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
    }
    Flush(std::move(devices), files.size() == 1, context, std::move(flushed));
}

void FlushTogether(const std::vector<OnDevice>& files, QObject* context,
                   std::function<void(const FlushErrors&)> flushed) {
    std::map<dev_t, int> devices;
    for (const OnDevice& file : files) {
        if (devices.count(file.device)) continue;
        devices[file.device] = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
    }
    Flush(std::move(devices), files.size() == 1, context, std::move(flushed));
}

namespace {

void Flush(std::map<dev_t, int> devices, bool alone, QObject* context,
           std::function<void(const FlushErrors&)> flushed) {
    QThreadPool* threads = &FlushThreads();
    threads->start([context = QPointer<QObject>(context), devices, alone, threads,
                    flushed = std::move(flushed)] {
        FlushErrors errors;
        for (const auto& [device, fd] : devices) {
            if (fd < 0) {
                errors[device] = EMFILE;
                continue;
            }
            errors[device] = (alone ? ::fdatasync(fd) : ::syncfs(fd)) == 0 ? 0 : errno;
            ::close(fd);
        }
        QMetaObject::invokeMethod(
            threads,
            [context, errors, flushed] {
                if (context) flushed(errors);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace

int FlushErrorOf(const FlushErrors& errors, int file) {
    struct stat status {};
    if (::fstat(file, &status) != 0) return EIO;
    return FlushErrorOf(errors, status.st_dev);
}

int FlushErrorOf(const FlushErrors& errors, dev_t device) {
    const auto found = errors.find(device);
    return found == errors.end() ? EIO : found->second;
}

}  // namespace LocalTemporaries
