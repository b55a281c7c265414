#include "PhoneBookList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <map>

#include "Output.h"
#include "Texts.h"

namespace cli::PhoneBookList {

namespace {

// The server reads no station.ini larger than this.
constexpr qint64 MaxStationFileSize = 64 * 1024;
constexpr int MaxStationNameLength = 255;

// As the server reads a station.ini: "Key=Value" lines in no section or in
// [General], ";" and "#" begin comments, a value may stand in double quotes.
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
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        values.insert(QString::fromUtf8(line.first(equals).trimmed()), QString::fromUtf8(value));
    }
    return values;
}

// The number's digits: the server compares numbers by them alone.
QString Digits(const QString& number) {
    QString digits;
    for (const QChar c : number)
        if (c.isDigit() && c.unicode() < 128) digits += c;
    return digits;
}

// A field of a line: a tab or line break in it would split the line.
QString Field(QString text) {
    for (QChar& c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
    return text;
}

struct Read {
    QHash<QString, QString> ini;
    QString why;  // not empty: passed over
    bool station = true;  // false: no station.ini, so no station (as for the server)
};

// The station.ini of the folder `path`, read as the server reads it.
Read ReadStation(const QString& path) {
    Read read;
    const QByteArray folder = QFile::encodeName(path);
    const QByteArray ini = folder + "/station.ini";
    struct stat folderStatus {};
    struct stat status {};
    if (::lstat(folder.constData(), &folderStatus) != 0 || ::lstat(ini.constData(), &status) != 0) {
        // No folder, or no station.ini in it: no station. One that cannot be looked at is named.
        if (errno == ENOENT || errno == ENOTDIR)
            read.station = false;
        else
            read.why = Texts::StationFileUnreadable(Texts::SystemError(errno));
        return read;
    }
    if (S_ISLNK(folderStatus.st_mode)) {  // the server follows no link into a station
        read.why = Texts::StationFolderIsALink();
        return read;
    }
    if (!S_ISREG(status.st_mode)) {
        read.why = Texts::StationFileNotRegular();
        return read;
    }
    const int fd = ::open(ini.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        read.why = Texts::StationFileUnreadable(Texts::SystemError(errno));
        return read;
    }
    // Checked again on what was opened: it may have been swapped since the look.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        read.why = Texts::StationFileNotRegular();
        return read;
    }
    // One byte more than allowed tells a file that is too large.
    QByteArray contents(MaxStationFileSize + 1, Qt::Uninitialized);
    qsizetype done = 0;
    int error = 0;
    while (done < contents.size()) {
        const ssize_t n = ::read(fd, contents.data() + done, static_cast<size_t>(contents.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
    if (error != 0)
        read.why = Texts::StationFileUnreadable(Texts::SystemError(error));
    else if (done > MaxStationFileSize)
        read.why = Texts::StationFileTooLarge(MaxStationFileSize);
    else
        read.ini = ParseIni(contents.first(done));
    return read;
}

// The names in the folder `path`, in the order of their bytes (as the server
// asks them); false, errno set, when it cannot be read.
bool NamesIn(const QString& path, std::vector<QByteArray>& names) {
    DIR* folder = ::opendir(QFile::encodeName(path).constData());
    if (!folder) return false;
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.push_back(name);
    }
    const int error = errno;
    ::closedir(folder);
    errno = error;
    if (error != 0) return false;
    std::sort(names.begin(), names.end());
    return true;
}

}  // namespace

QStringList Folders() {
    const QString fromEnvironment = qEnvironmentVariable("ZARNIK_SERVER_STATIONS");
    if (!fromEnvironment.isEmpty()) return {QDir::cleanPath(QDir(fromEnvironment).absolutePath())};
    QStringList folders;
    // The server's own, beside it in an installed prefix (zarnik stands in the same bin).
    const QString installed =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/zarnikdata-server/stations");
    if (QFileInfo(installed).isDir())
        folders << QDir::cleanPath(installed);
#ifdef ZARNIK_SOURCE_STATIONS
    else
        folders << QStringLiteral(ZARNIK_SOURCE_STATIONS);  // a build tree's server reads the sources'
#endif
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
    const QString own = QDir::cleanPath(config + QStringLiteral("/zarnikdata/stations"));
    if (QFileInfo(own).isDir()) folders << own;
    return folders;
}

ExitCode Print(const QStringList& folders) {
    bool passedOver = false;
    std::map<QString, QString> dialled;  // digits → the folder of the station that answers them
    for (const QString& folder : folders) {
        std::vector<QByteArray> names;
        if (!NamesIn(folder, names)) {
            Output::Complain(Texts::PhoneBookUnreadable(folder, Texts::SystemError(errno)));
            passedOver = true;
            continue;
        }
        for (const QByteArray& name : names) {
            const QString path = folder + QLatin1Char('/') + QFile::decodeName(name);
            Read read = ReadStation(path);
            if (!read.station) continue;
            const QString number = read.ini.value(QStringLiteral("Number")).trimmed();
            const QString digits = Digits(number);
            if (read.why.isEmpty() && digits.isEmpty()) read.why = Texts::StationWithoutNumber();
            if (read.why.isEmpty()) {
                const auto [first, isNew] = dialled.emplace(digits, path);
                if (!isNew) read.why = Texts::NumberTakenBy(number, first->second);
            }
            if (!read.why.isEmpty()) {
                Output::Complain(Texts::StationPassedOver(path, read.why));
                passedOver = true;
                continue;
            }
            const QString host = read.ini.value(QStringLiteral("Host")).trimmed();
            QString where = path;
            if (!host.isEmpty()) {
                const QString user = read.ini.value(QStringLiteral("User")).trimmed();
                const QString port = read.ini.value(QStringLiteral("Port")).trimmed();
                where = (user.isEmpty() ? QString() : user + QLatin1Char('@')) + host +
                        (port.isEmpty() ? QString() : QLatin1Char(':') + port);
            }
            const QString stationName =
                read.ini.value(QStringLiteral("Name"), QFile::decodeName(name)).left(MaxStationNameLength);
            Output::Line(stdout, QStringList{Field(number), Field(stationName),
                                             host.isEmpty() ? QStringLiteral("Ordner") : QStringLiteral("SSH"),
                                             Field(where)}
                                     .join(QLatin1Char('\t')));
        }
    }
    std::fflush(stdout);
    return passedOver ? ExitCode::TransferFailed : ExitCode::Done;
}

}  // namespace cli::PhoneBookList
