#include "EntryLine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include <QDateTime>
#include <QFile>

#include "LocaleDateTime.h"

namespace EntryLine {

QString GroupedSize(qint64 size) {
    QString digits = QString::number(size);
    for (int at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char('.'));
    return digits;
}

Formatter::Formatter()
    : locale_(platform::UserLocale()),
      dateFormat_(platform::ShortDateFormat(locale_)),
      timeFormat_(platform::LongTimeFormat(locale_)) {}

QString Formatter::Format(const QFileInfo& entry) const {
    const QDateTime modified = entry.lastModified();
    return Format(Entry{entry.fileName(), entry.isDir(), entry.size(), modified.date(), modified.time()});
}

QString Formatter::Format(const Entry& entry) const {
    const QChar tab(u'\t');
    return entry.name + tab + GroupedSize(entry.isDir ? 0 : entry.size) + tab +
           locale_.toString(entry.modifiedDate, dateFormat_) + tab + locale_.toString(entry.modifiedTime, timeFormat_);
}

bool CanCarry(const QString& name) {
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
    return !name.isEmpty();
}

std::vector<Entry> ReadFolder(FileDescriptor folder, Links links) {
    std::vector<Entry> entries;
    std::vector<QString> sortKeys;
    DIR* dir = ::fdopendir(folder.get());
    if (!dir) return entries;
    folder.release();  // the stream owns it now
    const int dirFd = ::dirfd(dir);
    while (const dirent* found = ::readdir(dir)) {
        const char* rawName = found->d_name;
        if (std::strcmp(rawName, ".") == 0 || std::strcmp(rawName, "..") == 0) continue;
        struct stat status;
        if (::fstatat(dirFd, rawName, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const QString name = QFile::decodeName(rawName);
        if (S_ISLNK(status.st_mode)) {
            if (links == Links::Leave) continue;
            if (::fstatat(dirFd, rawName, &status, 0) != 0) continue;  // dangling link
        }
        struct tm local;
        localtime_r(&status.st_mtime, &local);
        entries.push_back({name, S_ISDIR(status.st_mode), static_cast<qint64>(status.st_size),
                           QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                           QTime(local.tm_hour, local.tm_min, qMin(local.tm_sec, 59))});
    }
    ::closedir(dir);
    // Sort by precomputed keys: folding the case once a name, not once a comparison.
    std::vector<size_t> order(entries.size());
    sortKeys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        order[i] = i;
        sortKeys.push_back(entries[i].name.toCaseFolded());
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (entries[a].isDir != entries[b].isDir) return entries[a].isDir;
        return sortKeys[a] < sortKeys[b];
    });
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    for (const size_t i : order) sorted.push_back(std::move(entries[i]));
    return sorted;
}

}  // namespace EntryLine
