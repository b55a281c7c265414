#include "Station.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringTokenizer>

#include "ResultCodes.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;

namespace {

constexpr char StationFile[] = "station.ini";

Station::Resolved Refused(qint32 code) { return {Station::Resolved::Refused, code, {}, {}}; }
Station::Resolved Missing(qint32 code) { return {Station::Resolved::Missing, code, {}, {}}; }
using ResultCodes::BadArguments;
const qint32 AccessDenied = ResultCodes::Failure(Z::Failure::AccessDenied);
const qint32 NotFound = ResultCodes::Failure(Z::Failure::NotFound);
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

std::optional<Station> Station::Dial(const QString& stationsDir, const QString& number) {
    const QString wanted = Digits(number);
    if (wanted.isEmpty()) return std::nullopt;
    const QFileInfoList folders =
        QDir(stationsDir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& folder : folders) {
        const QString iniPath = folder.absoluteFilePath() + QLatin1Char('/') + QLatin1String(StationFile);
        if (!QFileInfo::exists(iniPath)) continue;
        QSettings ini(iniPath, QSettings::IniFormat);
        if (Digits(ini.value(QStringLiteral("Number")).toString()) != wanted) continue;
        Station station;
        station.root_ = folder.canonicalFilePath();
        station.name_ = ini.value(QStringLiteral("Name"), folder.fileName()).toString();
        station.longFileNames_ = ini.value(QStringLiteral("LongFileNames"), true).toBool();
        return station;
    }
    return std::nullopt;
}

qint32 Station::driveMask() const {
    qint32 mask = 0;
    for (const QString& entry : QDir(root_).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.size() == 1 && IsDriveLetter(entry[0]) && isInside(root_ + QLatin1Char('/') + entry))
            mask |= qint32(1) << (entry[0].toUpper().unicode() - 'A');
    }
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

Station::Resolved Station::findFile(const Place& current, const QString& bareName) const {
    if (!IsBareName(bareName)) return Refused(BadArguments);
    Resolved folder = walk(current);
    if (folder.outcome != Resolved::Found) return folder;
    const std::optional<QString> name = matchEntry(folder.hostPath, bareName);
    if (!name) return Missing(NotFound);
    const QString hostPath = folder.hostPath + QLatin1Char('/') + *name;
    if (!isInside(hostPath)) return Refused(AccessDenied);
    if (!QFileInfo(hostPath).isFile()) return Missing(NotFound);
    folder.hostPath = hostPath;
    return folder;
}

std::unique_ptr<EntryLine::FolderReader> Station::listing(const Place& place, qint32& code) const {
    const Resolved folder = walk(place);
    code = folder.code;
    if (folder.outcome != Resolved::Found) return nullptr;
    // The folder lies inside; of its entries only a link can lead out.
    auto reader = std::make_unique<EntryLine::FolderReader>(
        folder.hostPath, [station = *this](const QString& linkPath) { return station.isInside(linkPath); });
    if (!reader->isOpen()) {
        code = PathInaccessible;
        return nullptr;
    }
    return reader;
}

Station::Resolved Station::walk(const Place& target) const {
    const std::optional<QString> driveFolder = matchEntry(root_, QString(target.drive));
    if (!driveFolder) return Missing(PathInaccessible);
    QString hostPath = root_ + QLatin1Char('/') + *driveFolder;
    if (!isInside(hostPath)) return Refused(AccessDenied);
    Place found{target.drive, {}};
    for (const QString& folder : target.folders) {
        const std::optional<QString> name = matchEntry(hostPath, folder);
        if (!name) return Missing(NotFound);
        hostPath += QLatin1Char('/') + *name;
        // Checked before anything else looks at it: a symlink out is never followed.
        if (!isInside(hostPath)) return Refused(AccessDenied);
        if (!QFileInfo(hostPath).isDir()) return Missing(NotFound);
        found.folders << *name;
    }
    return {Resolved::Found, 0, found, hostPath};
}

bool Station::isInside(const QString& hostPath) const {
    // Canonical: every symlink on the way resolved. A dangling link has none and
    // counts as outside, as it leads nowhere that could be served.
    const QString canonical = QFileInfo(hostPath).canonicalFilePath();
    return !canonical.isEmpty() && canonical.startsWith(root_ + QLatin1Char('/'));
}

std::optional<QString> Station::matchEntry(const QString& hostDir, const QString& name) {
    // The exact name first: one look, however large the folder.
    struct stat status;
    if (::lstat(QFile::encodeName(hostDir + QLatin1Char('/') + name).constData(), &status) == 0) return name;
    // Else one pass in the folder's own order, names only: nothing is sorted or kept.
    DIR* dir = ::opendir(QFile::encodeName(hostDir).constData());
    if (!dir) return std::nullopt;
    // Between two ASCII names, case folding is that of ASCII: compared as bytes,
    // without decoding every name of the folder.
    const QByteArray wanted = QFile::encodeName(name);
    const bool asciiName = IsAscii(wanted.constData());
    std::optional<QString> found;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (asciiName && IsAscii(entry->d_name) && !AsciiEqualIgnoringCase(entry->d_name, wanted.constData())) continue;
        const QString candidate = QFile::decodeName(entry->d_name);
        if (candidate.compare(name, Qt::CaseInsensitive) == 0 && (!found || candidate < *found)) found = candidate;
    }
    ::closedir(dir);
    return found;
}
