#include "Station.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QStringTokenizer>

#include "EntryLine.h"
#include "LocalFileErrors.h"
#include "ResultCodes.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;
using LocalFileErrors::Access;

namespace {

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

bool IsAscii(const char* text) {
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
    return true;
}

bool AsciiEqualIgnoringCase(const char* a, const char* b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

bool IsDriveLetter(QChar c) { return c.isLetter() && c.unicode() < 128; }

// Characters a station name never holds; "/" among them, so a path of this
// machine can never pass for one of the station's.
bool HasForbiddenCharacter(QStringView name) {
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringView(u"/:*?\"<>|").contains(c)) return true;
    }
    return false;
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
    // Between two ASCII names, case folding is that of ASCII: compared as bytes,
    // without decoding every name of the folder.
    const QByteArray wanted = QFile::encodeName(name);
    const bool asciiName = IsAscii(wanted.constData());
    const int scanned = BeneathOpen::EachName(folder, [&](const char* raw) {
        if (asciiName && IsAscii(raw) && !AsciiEqualIgnoringCase(raw, wanted.constData())) return;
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

Station Station::At(FileDescriptor folder, const QString& name, bool longFileNames) {
    Station station;
    station.root_ = std::make_shared<const FileDescriptor>(std::move(folder));
    station.name_ = name;
    station.longFileNames_ = longFileNames;
    return station;
}

qint32 Station::driveMask() const {
    qint32 mask = 0;
    BeneathOpen::EachName(root_->get(), [&](const char* raw) {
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
    // A place is no longer than a path, so that its text stays bounded however
    // deep a station goes and however often the client changes further down.
    if (target.text().size() > MaxPathLength) return Refused(BadArguments);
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
