/*
 * Finds a station by its number among the station folders and builds it, keeping a cache of parsed
 * station.ini files by folder name so that each dial rereads only what changed. dial opens the
 * stations folder and calls refresh, which relists the folder when its own stat changed and
 * rereads each station.ini whose stat changed through read and ParseIni. dial then walks the
 * listings in name order and builds the first match: an SshStation from the ini keys when Host= is
 * set, otherwise a FolderStation on a descriptor of its folder. Running out of descriptors fails
 * the whole dial with errno and a path; any other fault only passes one station over.
 */
#include "PhoneBook.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <QFile>
#include <QHash>

#include "LocalFileErrors.h"
#include "ServerTexts.h"
#include "folder/FolderStation.h"
#include "remote/SshStation.h"

namespace {

// A station held by whoever dialled it, deleted from the event loop once the
// last holder lets go: an answer of its line may be on its way to it.
std::shared_ptr<Station> Made(Station* station) {
    return std::shared_ptr<Station>(station, [](Station* made) { made->deleteLater(); });
}

constexpr char StationFile[] = "station.ini";

// Device, inode, size, and mtime and ctime to the nanosecond must all match; any difference
// rereads the file. A Listing reset to {} matches only an all-zero stat.
bool SameState(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The settings of a station.ini in the format QSettings writes: "Key=Value"
// lines, in no section or in [General]; ";" and "#" begin comments; a value
// may stand in double quotes.
QHash<QString, QString> ParseIni(const QByteArray& contents) {
    QHash<QString, QString> values;
    bool general = true;
    // trimmed() also drops a trailing '\r', so files with CRLF line ends parse the same way.
    for (const QByteArray& raw : contents.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) continue;
        if (line.startsWith('[')) {
            // Any other section turns keys off until a later [General] turns them back on.
            general = line.compare(QByteArrayView("[General]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // This skips lines with no '=' and lines with an empty key, such as "=x".
        if (!general || equals <= 0) continue;
        QByteArray value = line.mid(equals + 1).trimmed();
        // Only a pair of quotes is removed: Name="A B" gives A B, while a lone " stays as it is.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
        // Keys are case-sensitive, and a repeated key keeps its last value because QHash::insert
        // replaces.
        values.insert(QString::fromUtf8(line.first(equals).trimmed()), QString::fromUtf8(value));
    }
    return values;
}

// "TRUE", "True" and "1" count as true; anything else, "yes" included, is false.
bool IniTrue(const QString& value) {
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || value == QLatin1String("1");
}

// Only descriptor exhaustion fails the phone book as a whole; other errors affect just one
// station.
bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace

PhoneBook::PhoneBook(const QString& stationsDir, QObject* parent) : QObject(parent), stationsDir_(stationsDir) {}

PhoneBook::Dialled PhoneBook::dial(const QString& number, const LineTiming& timing) {
    Dialled result;
    const QString wanted = Station::Digits(number);
    // An empty number returns no station with error 0, so it reads as "no station answers".
    if (wanted.isEmpty()) return result;
    // errno is taken when the lambda is called, so it must run right after the call that failed.
    const auto failed = [&](const QString& path) {
        result.error = errno;
        result.failedPath = path;
        return std::move(result);
    };
    const FileDescriptor stations(
        ::open(QFile::encodeName(stationsDir_).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!stations || !refresh(stations.get())) return failed(stationsDir_);
    // The map is ordered by folder name, so when two folders share a number the first name in byte
    // order wins.
    for (const auto& [folderName, listing] : listings_) {
        if (listing.digits != wanted) continue;
        if (listing.remote) {
            result.station = Made(new SshStation(RemoteLine::Settings::FromIni(*listing.remote)));
            return result;
        }
        // A folder missing since the refresh is skipped, and the loop goes on to later folders
        // with the same number.
        FileDescriptor folder = BeneathOpen::Open(stations.get(), folderName, O_RDONLY | O_DIRECTORY);
        if (!folder) {
            if (OutOfDescriptors(errno)) return failed(stationsDir_ + QLatin1Char('/') + QFile::decodeName(folderName));
            continue;  // gone, or a link in its place since it was read
        }
        result.station = Made(new FolderStation(std::move(folder), listing.name, listing.longFileNames, timing));
        return result;
    }
    return result;
}

bool PhoneBook::refresh(int stations) {
    struct stat folderStatus {};
    if (::fstat(stations, &folderStatus) != 0) return false;
    // A station folder added, removed or renamed changes the folder's own times.
    if (!listed_ || !SameState(folderStatus, folderStatus_)) {
        std::map<QByteArray, Listing> kept;
        // Names still present keep their cached Listing, so their station.ini is not reread. New
        // names get an empty Listing with a zero status, which the loop below always reads.
        const bool complete = BeneathOpen::EachName(stations, [&](const char* name) {
            const auto known = listings_.find(QByteArray(name));
            kept[QByteArray(name)] = known != listings_.end() ? known->second : Listing{};
        });
        // A listing cut short leaves the old listings and folderStatus_ untouched, so the next
        // dial lists again.
        if (!complete) return false;
        listings_ = std::move(kept);
        folderStatus_ = folderStatus;
        listed_ = true;
    }
    // A station.ini written in place or replaced changes its own.
    for (auto& [folderName, listing] : listings_) {
        struct stat status {};
        const QByteArray iniPath = folderName + '/' + StationFile;
        // AT_SYMLINK_NOFOLLOW stats a link itself; read then passes it over because it is not a
        // regular file.
        if (::fstatat(stations, iniPath.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (OutOfDescriptors(errno)) return false;
            listing = Listing{};  // no station (any more)
            continue;
        }
        // An unchanged stat keeps the cached result, passed-over ones included, so the journal
        // reports a station only once per change.
        if (SameState(status, listing.status)) continue;
        listing = read(stations, folderName, status);
        // read leaves errno as it failed, or at 0. A zeroed status never matches a real file's
        // stat, so the next refresh tries again.
        if (OutOfDescriptors(errno) && listing.digits.isEmpty()) {
            listing.status = {};  // read again next time
            return false;
        }
    }
    return true;
}

PhoneBook::Listing PhoneBook::read(int stations, const QByteArray& folderName, const struct stat& status) {
    Listing listing;
    listing.status = status;
    // errno is cleared so that refresh sees only this read's errors.
    errno = 0;
    const QString shown = QFile::decodeName(folderName);
    // The listing keeps the new status but no digits, so the station stays passed over until
    // station.ini changes. errno survives the emit so the caller can still check it.
    const auto passOver = [&](const QString& why) {
        const int error = errno;
        emit activity(QStringLiteral("Die Station im Ordner „%1“ wird übergangen: %2").arg(shown.left(80), why));
        errno = error;
        return listing;
    };
    if (!S_ISREG(status.st_mode)) return passOver(QStringLiteral("station.ini ist keine gewöhnliche Datei"));
    if (status.st_size > MaxStationFileSize)
        return passOver(QStringLiteral("station.ini ist mit %1 Bytes größer als %2 Bytes")
                            .arg(ServerTexts::Number(status.st_size), ServerTexts::Number(MaxStationFileSize)));
    const FileDescriptor file = BeneathOpen::Open(stations, folderName + '/' + StationFile, O_RDONLY);
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0)
        return passOver(QStringLiteral("station.ini lässt sich nicht öffnen: %1")
                            .arg(LocalFileErrors::Reason(errno, LocalFileErrors::Access::Read)));
    // Checked again on what was opened: it may have been swapped since the look.
    if (!S_ISREG(opened.st_mode) || opened.st_size > MaxStationFileSize)
        return passOver(QStringLiteral("station.ini ist keine gewöhnliche Datei von höchstens %1 Bytes")
                                .arg(ServerTexts::Number(MaxStationFileSize)));
    // One byte more than allowed tells a file that grew since.
    QByteArray contents(MaxStationFileSize + 1, Qt::Uninitialized);
    qsizetype done = 0;
    // The loop reads until end of file or a full buffer, and retries after EINTR.
    while (done < contents.size()) {
        const ssize_t n = ::read(file.get(), contents.data() + done, static_cast<size_t>(contents.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return passOver(QStringLiteral("station.ini lässt sich nicht lesen"));
        if (n == 0) break;
        done += n;
    }
    // Example: a file that grew to 65537 bytes fills the whole buffer, so done is 65537, which
    // exceeds 65536, and the station is passed over.
    if (done > MaxStationFileSize)
        return passOver(QStringLiteral("station.ini ist größer als %1 Bytes").arg(ServerTexts::Number(MaxStationFileSize)));
    contents.truncate(done);
    const QHash<QString, QString> ini = ParseIni(contents);
    listing.digits = Station::Digits(ini.value(QStringLiteral("Number")));
    // Without Name= the folder's name is used; either way it is cut to 255 characters.
    listing.name = ini.value(QStringLiteral("Name"), shown).left(MaxStationNameLength);
    listing.longFileNames =
        !ini.contains(QStringLiteral("LongFileNames")) || IniTrue(ini.value(QStringLiteral("LongFileNames")));
    // A non-blank Host= keeps every key, which dial then hands to RemoteLine::Settings::FromIni.
    if (!ini.value(QStringLiteral("Host")).trimmed().isEmpty()) listing.remote = ini;
    errno = 0;
    return listing;
}
