#include "FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int FileDescriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace BeneathOpen {
namespace {

constexpr int AlwaysFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// 1 yes, 0 no, -1 not yet known.
std::atomic<int> kernelResolves{-1};

bool IsPlainName(const QByteArray& name) { return !name.isEmpty() && name != "." && name != ".."; }

}  // namespace

bool KernelResolves() {
    if (kernelResolves.load() < 0) {
        // An empty path fails at once where the call exists (ENOENT) and with
        // ENOSYS where it does not.
        open_how how{};
        how.flags = O_RDONLY | O_CLOEXEC;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, "", &how, sizeof how);
        if (fd >= 0) ::close(static_cast<int>(fd));
        kernelResolves = (fd >= 0 || errno != ENOSYS) ? 1 : 0;
    }
    return kernelResolves.load() == 1;
}

bool EachName(int folder, const std::function<void(const char* name)>& visit) {
    // A descriptor of its own: the stream closes it.
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return false;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return false;
    }
    errno = 0;
    while (const dirent* found = ::readdir(dir)) {
        if (std::strcmp(found->d_name, ".") != 0 && std::strcmp(found->d_name, "..") != 0) visit(found->d_name);
        errno = 0;
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    return complete;
}

FileDescriptor OpenByNames(int folder, const QByteArray& relative, int flags) {
    if (relative.startsWith('/')) {
        errno = EXDEV;
        return {};
    }
    const QList<QByteArray> names = relative.split('/');
    FileDescriptor current;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!IsPlainName(names[i])) {
            errno = names[i].isEmpty() ? ENOENT : EXDEV;
            return {};
        }
        const bool last = i + 1 == names.size();
        const int at = current ? current.get() : folder;
        const int stepFlags = last ? flags : O_RDONLY | O_DIRECTORY;
        FileDescriptor next(::openat(at, names[i].constData(), stepFlags | AlwaysFlags));
        if (!next) {
            // A link where a folder is asked for reads as "not a folder"; it is a link.
            struct stat status {};
            if (errno == ENOTDIR && ::fstatat(at, names[i].constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode))
                errno = ELOOP;
            return {};
        }
        current = std::move(next);
    }
    return current;
}

FileDescriptor Open(int folder, const QByteArray& relative, int flags) {
    if (relative.startsWith('/')) {
        errno = EXDEV;
        return {};
    }
    if (KernelResolves()) {
        open_how how{};
        how.flags = static_cast<quint64>(flags | AlwaysFlags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        // EAGAIN: a rename raced the resolution, and the kernel asks to try
        // again; a few times only, as a file under a lease answers it for good.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const long fd = ::syscall(SYS_openat2, folder, relative.constData(), &how, sizeof how);
            if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
            if (errno != EAGAIN && errno != EINTR) break;
        }
        // Longer than the kernel takes in one path: one name at a time instead;
        // likewise to tell a link from a file where a folder was asked for.
        if (errno != ENAMETOOLONG && errno != ENOTDIR) return {};
    }
    return OpenByNames(folder, relative, flags);
}

}  // namespace BeneathOpen
