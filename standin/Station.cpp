#include "Station.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <QFile>
#include <QHash>
#include <QStringTokenizer>

#include "EntryLine.h"
#include "LocalFileErrors.h"
#include "ResultCodes.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;
using LocalFileErrors::Access;

namespace {

constexpr char StationFile[] = "station.ini";

Station::Resolved Refused(qint32 code) {
    Station::Resolved refused;
    refused.outcome = Station::Resolved::Refused;
    refused.code = code;
    return refused;
}
Station::Resolved Missing(qint32 code, const QString& text = QString()) {
    Station::Resolved missing;
    missing.outcome = Station::Resolved::Missing;
    missing.code = code;
    missing.text = text;
    return missing;
}
using ResultCodes::BadArguments;
const qint32 AccessDenied = ResultCodes::Failure(Z::Failure::AccessDenied);
const qint32 NotFound = ResultCodes::Failure(Z::Failure::NotFound);
const qint32 OpenFailed = ResultCodes::Failure(Z::Failure::OpenFailed);
const qint32 PathInaccessible = ResultCodes::Failure(Z::Failure::PathInaccessible);

bool IsDriveLetter(QChar c) { return c.isLetter() && c.unicode() < 128; }

// Characters a station name never holds; "/" among them, so a path of this
// machine can never pass for one of the station's.
bool HasForbiddenCharacter(QStringView name) {
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringView(u"/:*?\"<>|").contains(c)) return true;
    }
    return false;
}

// Calls `visit` with each name in the open folder `folder` but "." and "..",
// in the order the folder holds them; false when it cannot be read.
template <typename Visit>
bool EachName(int folder, Visit visit) {
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return false;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return false;
    }
    while (const dirent* found = ::readdir(dir)) {
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) continue;
        visit(found->d_name);
    }
    ::closedir(dir);
    return true;
}

struct OpenedEntry {
    FileDescriptor fd;
    QString name;  // as the station spells it
    int error = 0;
};

// Opens the entry `name` of `folder`: by its exact name first, and only when
// there is none by one scan for a name that differs in case alone (the least of
// them, so that the answer does not depend on the folder's order).
OpenedEntry OpenEntry(int folder, const QString& name, int flags) {
    OpenedEntry entry;
    entry.fd = BeneathOpen::Open(folder, QFile::encodeName(name), flags);
    if (entry.fd) {
        entry.name = name;
        return entry;
    }
    entry.error = errno;
    if (entry.error != ENOENT) return entry;
    QByteArray match;
    const int scanned = EachName(folder, [&](const char* raw) {
        const QByteArray candidate(raw);
        if ((match.isEmpty() || candidate < match) &&
            QFile::decodeName(candidate).compare(name, Qt::CaseInsensitive) == 0)
            match = candidate;
    });
    if (!scanned) {
        entry.error = errno;
        return entry;
    }
    if (match.isEmpty()) return entry;
    entry.fd = BeneathOpen::Open(folder, match, flags);
    entry.error = entry.fd ? 0 : errno;
    entry.name = QFile::decodeName(match);
    return entry;
}

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY;

}  // namespace

QString Station::Place::text() const {
    return QString(drive) + QStringLiteral(":\\") + folders.join(QLatin1Char('\\'));
}

QString Station::Digits(const QString& number) {
    QString digits;
    for (const QChar c : number)
        if (c.isDigit() && c.unicode() < 128) digits += c;
    return digits;
}

bool Station::IsBareName(const QString& name) {
    return !name.isEmpty() && name.size() <= MaxNameLength && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QLatin1Char('\\')) && !HasForbiddenCharacter(name);
}

bool Station::IsListable(const QString& name) { return EntryLine::CanCarry(name) && IsBareName(name); }

namespace {

// The settings of a station.ini in the format QSettings writes: "Key=Value"
// lines, in no section or in [General]; ";" and "#" begin comments; a value
// may stand in double quotes.
QHash<QString, QString> ParseIni(const QByteArray& contents) {
    QHash<QString, QString> values;
    bool general = true;
    for (const QByteArray& raw : contents.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) continue;
        if (line.startsWith('[')) {
            general = line.compare(QByteArrayView("[General]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!general || equals <= 0) continue;
        QByteArray value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
        values.insert(QString::fromUtf8(line.first(equals).trimmed()), QString::fromUtf8(value));
    }
    return values;
}

bool IniTrue(const QString& value) {
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || value == QLatin1String("1");
}

// Reads the station.ini of the open station folder; 0, or the errno value.
int ReadStationFile(int stationFolder, QByteArray* contents) {
    FileDescriptor file = BeneathOpen::Open(stationFolder, StationFile, O_RDONLY);
    struct stat status {};
    if (!file) return errno;
    if (::fstat(file.get(), &status) != 0) return errno;
    // A FIFO or a device would make the reading wait, or never end.
    if (!S_ISREG(status.st_mode)) return EINVAL;
    contents->resize(static_cast<qsizetype>(status.st_size));
    qsizetype done = 0;
    while (done < contents->size()) {
        const ssize_t n = ::read(file.get(), contents->data() + done, static_cast<size_t>(contents->size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;  // shorter now than it was: what is there is taken
        done += n;
    }
    contents->truncate(done);
    return 0;
}

}  // namespace

Station::Dialled Station::Dial(const QString& stationsDir, const QString& number) {
    Dialled result;
    const QString wanted = Digits(number);
    if (wanted.isEmpty()) return result;
    const FileDescriptor stations(
        ::open(QFile::encodeName(stationsDir).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    const auto failed = [&](const QString& path) {
        result.error = errno;
        result.failedPath = path;
        return std::move(result);
    };
    if (!stations) return failed(stationsDir);
    std::vector<QByteArray> folders;
    if (!EachName(stations.get(), [&](const char* name) { folders.emplace_back(name); })) return failed(stationsDir);
    std::sort(folders.begin(), folders.end());
    // Only what keeps this process from reading is a failure; a folder that is
    // no station (no station.ini, a link, a FIFO in its place) is passed over.
    const auto outOfDescriptors = [] { return errno == EMFILE || errno == ENFILE; };
    for (const QByteArray& folderName : folders) {
        const QString folderPath = stationsDir + QLatin1Char('/') + QFile::decodeName(folderName);
        FileDescriptor folder = BeneathOpen::Open(stations.get(), folderName, FolderFlags);
        if (!folder) {
            if (outOfDescriptors()) return failed(folderPath);
            continue;
        }
        QByteArray contents;
        if (const int error = ReadStationFile(folder.get(), &contents)) {
            errno = error;
            if (outOfDescriptors()) return failed(folderPath + QLatin1Char('/') + QLatin1String(StationFile));
            continue;
        }
        const QHash<QString, QString> ini = ParseIni(contents);
        if (Digits(ini.value(QStringLiteral("Number"))) != wanted) continue;
        if (!ini.value(QStringLiteral("Host")).trimmed().isEmpty()) {
            result.remote = ini;
            return result;
        }
        Station station;
        station.root_ = std::make_shared<const FileDescriptor>(std::move(folder));
        station.name_ = ini.value(QStringLiteral("Name"), QFile::decodeName(folderName));
        station.longFileNames_ = !ini.contains(QStringLiteral("LongFileNames")) ||
                                 IniTrue(ini.value(QStringLiteral("LongFileNames")));
        result.station = std::move(station);
        return result;
    }
    return result;
}

qint32 Station::driveMask() const {
    qint32 mask = 0;
    EachName(root_->get(), [&](const char* raw) {
        struct stat status {};
        if (raw[0] == '\0' || raw[1] != '\0' || !IsDriveLetter(QLatin1Char(raw[0]))) return;
        if (::fstatat(root_->get(), raw, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
            mask |= qint32(1) << (QChar(QLatin1Char(raw[0])).toUpper().unicode() - 'A');
    });
    return mask;
}

Station::Place Station::home() const {
    const qint32 mask = driveMask();
    const int c = 'C' - 'A';
    if (mask & (1 << c) || mask == 0) return {QLatin1Char('C'), {}};
    for (int bit = 0; bit < 26; ++bit)
        if (mask & (1 << bit)) return {QChar(u'A' + bit), {}};
    return {QLatin1Char('C'), {}};
}

Station::Resolved Station::changeTo(const Place& current, const QString& path) const {
    if (path.isEmpty() || path.size() > MaxPathLength) return Refused(BadArguments);
    Place target = current;
    QStringView rest(path);
    if (rest.size() >= 2 && rest[1] == QLatin1Char(':') && IsDriveLetter(rest[0])) {
        const QChar drive = rest[0].toUpper();
        rest = rest.mid(2);
        // "D:TOOLS" on another drive starts at its root: one current folder per object.
        if (drive != current.drive) target = Place{drive, {}};
    }
    if (rest.startsWith(QLatin1Char('\\'))) target.folders.clear();
    // One part at a time: no list of parts beside the path.
    for (const QStringView part : QStringTokenizer(rest, QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (HasForbiddenCharacter(part)) return Refused(BadArguments);
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            // Above a drive's root lies this machine, not the station.
            if (target.folders.isEmpty()) return Refused(AccessDenied);
            target.folders.removeLast();
            continue;
        }
        target.folders << part.toString();
    }
    return walk(target);
}

Station::Resolved Station::openFolder(const Place& place) const { return walk(place); }

Station::Resolved Station::findFile(const Place& current, const QString& bareName) const {
    if (!IsBareName(bareName)) return Refused(BadArguments);
    Resolved found = walk(current);
    if (found.outcome != Resolved::Found) return found;
    OpenedEntry file = OpenEntry(found.folder.get(), bareName, O_RDONLY);
    const QString separator = found.place.folders.isEmpty() ? QString() : QStringLiteral("\\");
    const QString shown = found.place.text() + separator + (file.name.isEmpty() ? bareName : file.name);
    if (!file.fd) {
        if (file.error == ELOOP) return Refused(AccessDenied);  // a link, wherever it leads
        if (file.error == ENOENT) return Missing(NotFound);
        return Missing(OpenFailed, LocalFileErrors::Text(OpenFailed, shown, file.error, Access::Read));
    }
    if (::fstat(file.fd.get(), &found.fileStatus) != 0)
        return Missing(OpenFailed, LocalFileErrors::Text(OpenFailed, shown, errno, Access::Read));
    if (S_ISDIR(found.fileStatus.st_mode)) return Missing(NotFound);
    if (!S_ISREG(found.fileStatus.st_mode))
        return Missing(OpenFailed, LocalFileErrors::Text(OpenFailed, shown, LocalFileErrors::NotRegularReason()));
    found.file = std::move(file.fd);
    found.fileName = file.name;
    return found;
}

Station::Resolved Station::walk(const Place& target) const {
    // The place as the station spells it (what an earlier walk found) is opened
    // in one go; only a name in another case, or a path longer than the kernel
    // takes at once, is looked up name by name.
    QByteArray spelled = QByteArray(1, static_cast<char>(target.drive.unicode()));
    for (const QString& folder : target.folders) spelled += '/' + QFile::encodeName(folder);
    Resolved found;
    found.place = target;
    found.folder = BeneathOpen::Open(root_->get(), spelled, FolderFlags);
    if (found.folder) return found;
    if (errno == ELOOP) return Refused(AccessDenied);
    if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) {
        const int error = errno;
        return Missing(PathInaccessible, LocalFileErrors::Text(PathInaccessible, target.text(), error, Access::Read));
    }

    found.place.folders.clear();
    const auto failed = [&](int error, qint32 missingCode) {
        // A link anywhere on the way is never followed, wherever it leads.
        if (error == ELOOP) return Refused(AccessDenied);
        if (error == ENOENT || error == ENOTDIR) return Missing(missingCode);
        return Missing(PathInaccessible, LocalFileErrors::Text(PathInaccessible, target.text(), error, Access::Read));
    };
    OpenedEntry step = OpenEntry(root_->get(), QString(target.drive), FolderFlags);
    if (!step.fd) return failed(step.error, PathInaccessible);
    found.folder = std::move(step.fd);
    for (const QString& folder : target.folders) {
        step = OpenEntry(found.folder.get(), folder, FolderFlags);
        if (!step.fd) return failed(step.error, NotFound);
        found.folder = std::move(step.fd);
        found.place.folders << step.name;
    }
    return found;
}
