/*
 * Turns folder entries into listing lines, and reads those entries from an open folder descriptor.
 * A Formatter is built once per listing: it works out its locale's date and time formats up front
 * and caches the last date and time text it wrote, so each Format() call only joins name, size,
 * date and time with tabs. FolderReader owns a DIR stream made from the descriptor it takes over.
 * Each next() call passes over names that cannot be listed, adding them to the LeftOut record
 * given, until it fills one entry or the stream runs dry.
 */
#include "EntryLine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <QDateTime>
#include <QFile>

#include "LocaleDateTime.h"

namespace EntryLine {

QString GroupedSize(qint64 size) {
    QString digits = QString::number(size);
    // Inserts a full stop every three digits, counting from the right: for 1234567 the loop
    // inserts at 4 and then at 1, giving "1.234.567".
    for (int at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char('.'));
    return digits;
}

Formatter::Formatter() : Formatter(platform::UserLocale()) {}

Formatter::Formatter(const QLocale& locale)
    : locale_(locale),
      dateFormat_(platform::ShortDateFormat(locale_)),
      timeFormat_(platform::LongTimeFormat(locale_)) {}

QString Formatter::Format(const QFileInfo& entry) const {
    const QDateTime modified = entry.lastModified();
    return Format(Entry{entry.fileName(), entry.isDir(), entry.size(), modified.date(), modified.time()});
}

QString Formatter::Format(const Entry& entry) const {
    const QChar tab(u'\t');
    // A folder's stat size is ignored, so a folder always shows 0.
    const QString size = GroupedSize(entry.isDir ? 0 : entry.size);
    const QString& date = DateText(entry.modifiedDate);
    const QString& time = TimeText(entry.modifiedTime);
    QString line;
    // Reserves room for the four parts and three tabs, so the appends below do not reallocate.
    line.reserve(entry.name.size() + size.size() + date.size() + time.size() + 3);
    line.append(entry.name).append(tab).append(size).append(tab).append(date).append(tab).append(time);
    return line;
}

const QString& Formatter::DateText(QDate date) const {
    // The null-text test forces formatting on first use, even when an invalid date equals the
    // default lastDate_; the returned reference holds only until a call with another date.
    if (lastDateText_.isNull() || date != lastDate_) {
        lastDateText_ = locale_.toString(date, dateFormat_);
        lastDate_ = date;
    }
    return lastDateText_;
}

const QString& Formatter::TimeText(QTime time) const {
    if (lastTimeText_.isNull() || time != lastTime_) {
        lastTimeText_ = locale_.toString(time, timeFormat_);
        lastTime_ = time;
    }
    return lastTimeText_;
}

bool CanCarry(const QString& name) {
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
    return !name.isEmpty();
}

// fdopendir takes the descriptor only on success; on failure the FileDescriptor argument still
// owns it and closes it, and isOpen() reports false.
FolderReader::FolderReader(FileDescriptor folder, Links links) : links_(links), dir_(::fdopendir(folder.get())) {
    if (dir_) folder.release();  // the stream owns it now
}

FolderReader::~FolderReader() {
    if (dir_) ::closedir(dir_);
}

bool FolderReader::next(Entry& entry, LeftOut::Record& leftOut) {
    if (!dir_) return false;
    const int dirFd = ::dirfd(dir_);
    while (const dirent* found = ::readdir(dir_)) {
        const char* rawName = found->d_name;
        if (std::strcmp(rawName, ".") == 0 || std::strcmp(rawName, "..") == 0) continue;
        struct stat status;
        // AT_SYMLINK_NOFOLLOW sees a link as a link; only with Links::Follow is it stat'ed again
        // through the link, so the entry shows the target's kind, size and time.
        if (::fstatat(dirFd, rawName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // ENOENT means the name vanished after readdir, so it is dropped without being
            // recorded.
            if (errno != ENOENT) leftOut.add(QByteArray(rawName), LeftOut::Reason::Unreadable);
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            if (links_ != Links::Follow) {
                leftOut.add(QByteArray(rawName),
                            links_ == Links::Leave ? LeftOut::Reason::Link : LeftOut::Reason::LinkHere);
                continue;
            }
            if (::fstatat(dirFd, rawName, &status, 0) != 0) {
                leftOut.add(QByteArray(rawName), LeftOut::Reason::LinkDangling);
                continue;
            }
        }
        QString name = QFile::decodeName(rawName);
        // Asked for by this name, the entry would not be found: it is left out.
        if (QFile::encodeName(name) != rawName) {
            leftOut.add(QByteArray(rawName), LeftOut::Reason::NotUtf8);
            continue;
        }
        struct tm local;
        // tm_year counts from 1900 and tm_mon from 0, hence the offsets below.
        localtime_r(&status.st_mtime, &local);
        entry = {std::move(name), S_ISDIR(status.st_mode), static_cast<qint64>(status.st_size),
                 QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                 QTime(local.tm_hour, local.tm_min, qMin(local.tm_sec, 59))};
        return true;
    }
    ::closedir(dir_);
    dir_ = nullptr;
    return false;
}

}  // namespace EntryLine
