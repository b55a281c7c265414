#include "Commands.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <ZarnikData/ZarnikDataServer.h>

#include "LocalFiles.h"
#include "ParallelDownloads.h"
#include "RemotePath.h"
#include "Texts.h"

namespace cli {

namespace {

void Print(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// The user's short date with a four-digit year, and time of day.
QString DateTimeText(double dateTime) {
    if (dateTime == 0) return QString();
    static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::ShortFormat);
    format.replace(shortYear, QStringLiteral("yyyy"));
    const double days = std::floor(dateTime);
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
    const QTime time =
        QTime(0, 0).addSecs(static_cast<int>(std::llround((dateTime - days) * 86400.0)) % 86400);
    return locale.toString(date, format) + QLatin1Char(' ') +
           locale.toString(time, QLocale::ShortFormat);
}

// Folders first, then files; each by name as DOS compares them.
void SortEntries(std::vector<Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        const int byCase = a.name.compare(b.name, Qt::CaseInsensitive);
        return byCase != 0 ? byCase < 0 : a.name < b.name;
    });
}

// The station has no file or folder of the name.
constexpr int32_t NotFoundCode = ZarnikDataServer::MakeResult(
    ZarnikDataServer::ResultClass::KnownFailure, ZarnikDataServer::Failure::NotFound);

}  // namespace

struct Commands::TreePlan {
    std::vector<PlannedFile> files;
    // Each folder made, with the listing's time, in the order the times are set:
    // a folder after everything in it, since each file arriving changes its time.
    std::vector<std::pair<QString, double>> folders;
};

Commands::Commands(Session& session, bool keepRemoteFolder, int connections)
    : session_(session), keepRemoteFolder_(keepRemoteFolder), connections_(connections) {}

QString Commands::RemoteFolder() {
    if (remoteFolder_.isEmpty()) remoteFolder_ = session_.RemoteDirectory();
    return remoteFolder_;
}

QString Commands::Shown(const QString& path) {
    const bool absolute =
        path.startsWith(QLatin1Char('\\')) ||
        (path.size() >= 3 && path.at(1) == QLatin1Char(':') && path.at(2) == QLatin1Char('\\'));
    if (absolute || path.isEmpty()) return path;
    try {
        return RemotePath::Join(RemoteFolder(), path);
    } catch (const Failure&) {
        return path;  // the question failed: the path as given
    }
}

void Commands::EnterRemote(const QString& path, const QString& shown) {
    remoteFolder_.clear();
    session_.ChangeRemoteDirectory(path, shown);
}

void Commands::RestoreRemote(const QString& saved) {
    if (keepRemoteFolder_ && !saved.isEmpty()) EnterRemote(saved, saved);
}

void Commands::List(const QString& path) {
    const QString saved = keepRemoteFolder_ && !path.isEmpty() ? RemoteFolder() : QString();
    const QString shown = path.isEmpty() ? RemoteFolder() : Shown(path);
    if (!path.isEmpty()) EnterRemote(path, shown);
    std::vector<Entry> entries = session_.ListRemoteDirectory(shown);
    // Told, but no failure: the listing shows what it can.
    TellLeftOut(shown);
    SortEntries(entries);
    int width = 1;
    for (const Entry& entry : entries)
        width = std::max(width, static_cast<int>(QString::number(entry.size).size()));
    for (const Entry& entry : entries)
        Print(QStringLiteral("%1 %2 %3 %4")
                  .arg(entry.folder ? QLatin1Char('d') : QLatin1Char('-'))
                  .arg(entry.size, width)
                  .arg(DateTimeText(entry.dateTime), 16)
                  .arg(entry.name));
    std::fflush(stdout);
    RestoreRemote(saved);
}

void Commands::ChangeRemote(const QString& path) { EnterRemote(path, Shown(path)); }

void Commands::ChangeLocal(const QString& path) {
    if (!QFileInfo(path).isDir() || !QDir::setCurrent(path))
        throw Failure{ExitCode::NotFoundOrRefused, Texts::NoLocalFolder(path)};
}

void Commands::PrintRemote() {
    Print(RemoteFolder());
    std::fflush(stdout);
}

void Commands::PrintLocal() {
    Print(QDir::currentPath());
    std::fflush(stdout);
}

void Commands::Get(const GetArguments& get) {
    skipped_ = false;
    if (get.recursive)
        GetTree(get.remotePath, get.target, get.move);
    else
        GetFile(get.remotePath, get.target, get.move);
    if (skipped_)
        throw Failure{ExitCode::TransferFailed,
                      Texts::EntriesSkipped(session_.Number(), Shown(get.remotePath))};
}

void Commands::KeepTime(const QString& local, double dateTime) {
    const QString why = LocalFiles::SetModificationTime(local, dateTime);
    if (!why.isEmpty()) throw Failure{ExitCode::TransferFailed, Texts::TimeNotKept(local, why)};
}

bool Commands::TellLeftOut(const QString& folder) {
    const Session::LeftOut leftOut = session_.LeftOutOfListing();
    const auto tell = [](const QString& warning) {
        std::fputs(qPrintable(Texts::Program() + warning + QLatin1Char('\n')), stderr);
    };
    for (const auto& [name, reason] : leftOut.named)
        tell(Texts::LeftOutByStation(session_.Number(), RemotePath::Join(folder, name), reason));
    if (leftOut.count > qint64(leftOut.named.size()))
        tell(Texts::MoreLeftOutByStation(session_.Number(), folder, leftOut.count - qint64(leftOut.named.size())));
    return leftOut.count > 0;
}

void Commands::GetFile(const QString& path, const QString& target, bool move) {
    const QString folder = RemotePath::FolderOf(path);
    const QString name = RemotePath::NameOf(path);
    if (name.isEmpty()) throw Failure{ExitCode::Usage, Texts::NoFileName(path)};

    // Where it goes: into a folder that exists under the station's name, else under the name given.
    const QString wanted = target.isEmpty() ? QStringLiteral(".") : target;
    const QFileInfo wantedInfo(wanted);
    QString localFolder, localName;
    if (wantedInfo.isDir()) {
        localFolder = wantedInfo.absoluteFilePath();
    } else {
        localFolder = wantedInfo.absolutePath();
        localName = wantedInfo.fileName();
        if (!QFileInfo(localFolder).isDir())
            throw Failure{ExitCode::TransferFailed, Texts::NoLocalFolder(localFolder)};
    }

    const QString saved = keepRemoteFolder_ && !folder.isEmpty() ? RemoteFolder() : QString();
    const QString shown = Shown(path);
    if (!folder.isEmpty()) EnterRemote(folder, RemotePath::FolderOf(shown));
    // The file is asked for by the name given: the station finds it as it spells it
    // (in another case too), and it arrives under that spelling. Nothing is listed
    // first, however large its folder.
    if (localName.isEmpty()) {
        session_.ChangeLocalDirectory(localFolder);
        Fetch(name, move, shown);
    } else {
        // Another name: fetched into a folder of its own beside the target, then renamed,
        // so that no other file of the station's name is replaced on the way.
        errno = 0;
        QTemporaryDir staging(localFolder + QStringLiteral("/.zarnik-XXXXXX"));
        if (!staging.isValid())
            throw Failure{ExitCode::TransferFailed,
                          Texts::LocalFileFailed(localFolder, Texts::SystemError(errno))};
        session_.ChangeLocalDirectory(staging.path());
        Fetch(name, move, shown);
        const QStringList arrived =
            QDir(staging.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        const QString final = localFolder + QLatin1Char('/') + localName;
        if (arrived.size() != 1)
            throw Failure{ExitCode::TransferFailed,
                          Texts::LocalFileFailed(final, Texts::SystemError(ENOENT))};
        const QString from = staging.path() + QLatin1Char('/') + arrived.first();
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(final).constData()) != 0)
            throw Failure{
                ExitCode::TransferFailed,
                Texts::LocalFileFailed(final, Texts::SystemError(errno))};
    }
    RestoreRemote(saved);
}

void Commands::Fetch(const QString& name, bool move, const QString& shown) {
    const Session::Outcome outcome = session_.TryDownload(name, move, -1);
    if (outcome.succeeded) return;
    // A folder of that name is no file: said so, with the way to fetch it.
    if (outcome.code == NotFoundCode && IsRemoteFolder(name))
        throw Failure{ExitCode::NotFoundOrRefused, Texts::IsAFolder(session_.Number(), shown)};
    session_.Fail(shown, outcome.code, outcome.text);
}

bool Commands::IsRemoteFolder(const QString& name) {
    // Back by the whole path: ".." after a link would lead elsewhere.
    const QString here = RemoteFolder();
    try {
        EnterRemote(name, name);
    } catch (const Failure& failure) {
        if (failure.code == ExitCode::Interrupted) throw;
        return false;
    }
    EnterRemote(here, here);
    return true;
}

void Commands::GetTree(const QString& path, const QString& target, bool move) {
    const QString saved = keepRemoteFolder_ ? RemoteFolder() : QString();
    EnterRemote(path, Shown(path));
    const QString remote = RemoteFolder();
    // Into a folder that exists under the folder's own name, else as the folder named.
    const QString wanted = target.isEmpty() ? QStringLiteral(".") : target;
    const QFileInfo wantedInfo(wanted);
    const QString local = wantedInfo.isDir() ? wantedInfo.absoluteFilePath() + QLatin1Char('/') +
                                                   RemotePath::LastName(remote)
                                             : wantedInfo.absoluteFilePath();
    TreePlan plan;
    {
        ParallelDownloads downloads(session_, connections_, move);
        PlanTree(remote, local, plan, downloads);
        remoteFolder_.clear();  // the downloads change the station's folder
        downloads.Run(plan.files);
    }
    // Each file arrives with its original's modification time, exact to the
    // nanosecond; the listing's local time could be an hour off where the clock
    // was turned back. Folders this program makes itself, and takes their time
    // from the listing.
    for (const auto& [folder, dateTime] : plan.folders) KeepTime(folder, dateTime);
    RestoreRemote(saved);
}

void Commands::PlanTree(const QString& remote, const QString& local, TreePlan& plan,
                        ParallelDownloads& downloads) {
    if (const QString why = LocalFiles::MakeFolder(local); !why.isEmpty())
        throw Failure{ExitCode::TransferFailed, Texts::LocalFileFailed(local, why)};
    if (remoteFolder_ != remote) EnterRemote(remote, remote);
    remoteFolder_ = remote;
    std::vector<Entry> entries = session_.ListRemoteDirectory(remote);
    if (TellLeftOut(remote)) skipped_ = true;
    SortEntries(entries);
    // The files of this folder first, then each folder under it.
    std::vector<const Entry*> folders;
    for (const Entry& entry : entries) {
        if (entry.folder && (entry.name == QLatin1String(".") || entry.name == QLatin1String("..")))
            continue;
        if (!RemotePath::IsSafeLocalName(entry.name)) {
            const QString warning =
                Texts::UnsafeName(session_.Number(), RemotePath::Join(remote, entry.name));
            std::fputs(qPrintable(Texts::Program() + warning + QLatin1Char('\n')), stderr);
            skipped_ = true;
            continue;
        }
        if (entry.folder)
            folders.push_back(&entry);
        else
            plan.files.push_back({remote, local, entry.name, entry.size});
    }
    // Further connections start dialling while the walk goes on.
    downloads.Prepare(plan.files.size());
    for (const Entry* folder : folders) {
        const QString localPath = local + QLatin1Char('/') + folder->name;
        PlanTree(RemotePath::Join(remote, folder->name), localPath, plan, downloads);
        plan.folders.emplace_back(localPath, folder->dateTime);
    }
}

}  // namespace cli
