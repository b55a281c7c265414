#include "Commands.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>

#include <ZarnikData/ZarnikDataServer.h>

#include "FilesRequest.h"
#include "LocalFiles.h"
#include "Output.h"
#include "Pattern.h"
#include "PutSelection.h"
#include "RemotePath.h"
#include "StagingFolder.h"
#include "Texts.h"

namespace cli {

namespace {

// A listing's line: kind, size, date and time, name, in columns of fixed width
// (a size of more than 13 digits widens its own line alone).
QString ListLine(const Entry& entry) {
    QString when = QStringLiteral("---------- --:--:--");  // the station gave none
    if (entry.dateTime != 0 && std::isfinite(entry.dateTime)) {
        const double days = std::floor(entry.dateTime);
        const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
        const QTime time = QTime(0, 0).addSecs(
            static_cast<int>(std::llround((entry.dateTime - days) * 86400.0) % 86400));
        if (date.isValid() && date.year() > 0 && date.year() < 10000)
            when = date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') +
                   time.toString(QStringLiteral("HH:mm:ss"));
    }
    return QStringLiteral("%1 %2 %3 %4")
        .arg(entry.folder ? QLatin1Char('d') : QLatin1Char('-'))
        .arg(entry.size, 13)
        .arg(when, entry.name);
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

// What this machine's names and paths may hold, in bytes (a path's with its end).
constexpr int MaxNameBytes = NAME_MAX;
constexpr int MaxPathBytes = PATH_MAX;

int Bytes(const QString& text) { return static_cast<int>(QFile::encodeName(text).size()); }

bool IsDotName(const Entry& entry) {
    return entry.name == QLatin1String(".") || entry.name == QLatin1String("..");
}

// A folder of this machine, not a link to one.
bool IsRealFolder(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool HasFolders(const QString& path) {
    return !QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks).isEmpty();
}

QString Below(const QString& below, const QString& name) {
    return below.isEmpty() ? name : below + QLatin1Char('/') + name;
}

}  // namespace

struct Commands::TreePlan {
    // The folder the user named; the copy's folders lie below it.
    QString root;
    // Each folder of the copy, the first its top (empty: the root itself), a folder
    // before what lies in it: its path below the root and the listing's time.
    struct Folder {
        QString below;
        double dateTime = 0;
    };
    std::vector<Folder> folders;
    // One file: from the station's folder `remoteFolder` into the local folder `localFolder`.
    struct File {
        QString remoteFolder;
        QString localFolder;
        QString name;  // as the station spells it
        qint64 size = 0;
    };
    std::vector<File> files;
    QString shown;         // the folder fetched, as the messages name it
    qint64 listed = 0;     // entries listed so far, against MaxTreeEntries

    QString Local(const QString& below) const {
        return below.isEmpty() ? root : root + QLatin1Char('/') + below;
    }
};

Commands::Commands(Session& session, bool keepRemoteFolder)
    : session_(session), keepRemoteFolder_(keepRemoteFolder) {}

QString Commands::RemoteFolder() {
    if (remoteFolder_.isEmpty()) remoteFolder_ = session_.RemoteDirectory();
    return remoteFolder_;
}

QString Commands::Shown(const QString& path) {
    if (RemotePath::IsAbsolute(path) || path.isEmpty()) return path;
    try {
        return RemotePath::Join(RemoteFolder(), path);
    } catch (const Failure&) {
        return path;  // the question failed: the path as given
    }
}

QString Commands::Within(const QString& path) {
    if (RemotePath::IsAbsolute(path)) return QString();
    if (!path.contains(QLatin1Char('/')) && !path.contains(QLatin1Char('\\')) && !path.contains(QLatin1Char(':')))
        return QString();
    try {
        return RemoteFolder();
    } catch (const Failure& failure) {
        if (failure.code == ExitCode::Interrupted) throw;
        return QString();  // the question failed: the path as DOS reads it
    }
}

void Commands::EnterRemote(const QString& path, const QString& shown) {
    remoteFolder_.clear();
    session_.ChangeRemoteDirectory(path, shown);
}

Session::Outcome Commands::EnterFolder(const QString& path, const QString& shown) {
    const QString within = Within(path);
    remoteFolder_.clear();
    const Session::Outcome outcome = session_.TryChangeRemoteDirectory(path);
    if (!outcome.succeeded && (outcome.code != NotFoundCode || RemotePath::NameOf(path, within).isEmpty()))
        session_.Fail(shown, outcome.code, outcome.text);
    return outcome;
}

std::optional<Entry> Commands::FindEntry(const QString& path, const QString& shown) {
    const QString within = Within(path);
    const QString folder = RemotePath::FolderOf(path, within);
    const QString name = RemotePath::NameOf(path, within);
    if (name.isEmpty()) return std::nullopt;
    std::optional<Entry> exact, otherCase;
    try {
        if (!folder.isEmpty()) {
            remoteFolder_.clear();
            if (!session_.TryChangeRemoteDirectory(folder).succeeded) return std::nullopt;
        }
        // Read until the name comes; the rest of a large folder is not waited for.
        session_.ListRemoteDirectory(RemotePath::FolderOf(shown, within), [&](Entry&& entry) {
            if (entry.name == name) {
                exact = std::move(entry);
                return false;
            }
            if (!otherCase && entry.name.compare(name, Qt::CaseInsensitive) == 0) otherCase = std::move(entry);
            return true;
        });
    } catch (const Failure& failure) {
        if (failure.code == ExitCode::Interrupted) throw;
        return std::nullopt;
    }
    return exact ? exact : otherCase;
}

void Commands::RestoreRemote(const QString& saved) {
    if (keepRemoteFolder_ && !saved.isEmpty()) EnterRemote(saved, saved);
}

void Commands::List(const QString& path) {
    const QString saved = keepRemoteFolder_ && !path.isEmpty() ? RemoteFolder() : QString();
    const QString shown = path.isEmpty() ? RemoteFolder() : Shown(path);
    if (const Session::Outcome entered = path.isEmpty() ? Session::Outcome{true, 0, QString()} : EnterFolder(path, shown);
        !entered.succeeded) {
        // No folder of that name: a file of it is listed alone, as sftp lists one.
        const std::optional<Entry> file = FindEntry(path, shown);
        if (!file || file->folder) session_.Fail(shown, entered.code, entered.text);
        Output::Line(stdout, ListLine(*file));
        std::fflush(stdout);
        RestoreRemote(saved);
        return;
    }
    // Each line as its entry comes: nothing is held, however large the folder.
    session_.ListRemoteDirectory(
        shown,
        [](Entry&& entry) {
            Output::Line(stdout, ListLine(entry));
            return true;
        },
        [] { std::fflush(stdout); });
    std::fflush(stdout);
    // Told, but no failure: the listing shows what it can.
    TellLeftOut(shown);
    RestoreRemote(saved);
}

void Commands::ChangeRemote(const QString& path) { EnterRemote(path, Shown(path)); }

void Commands::ChangeLocal(const QString& path) {
    if (!QFileInfo(path).isDir() || !QDir::setCurrent(path))
        throw Failure{ExitCode::TransferFailed, Texts::NoLocalFolder(path)};
}

void Commands::PrintRemote() {
    Output::Line(stdout, RemoteFolder());
    std::fflush(stdout);
}

void Commands::PrintLocal() {
    Output::Line(stdout, QDir::currentPath());
    std::fflush(stdout);
}

void Commands::Get(const GetArguments& get) {
    skipped_ = false;
    if (Pattern::IsPattern(RemotePath::NameOf(get.remotePath, Within(get.remotePath))))
        GetMatching(get);
    else if (get.recursive)
        GetTree(get.remotePath, get.target, get.move);
    else
        GetFile(get.remotePath, get.target, get.move);
    if (skipped_)
        throw Failure{ExitCode::TransferFailed,
                      Texts::EntriesSkipped(session_.Number(), Shown(get.remotePath))};
}

void Commands::Put(const PutArguments& put) {
    const PutSelection selection = PutSelection::Read(put.localPath, put.recursive);
    const QString saved = keepRemoteFolder_ && !put.target.isEmpty() ? RemoteFolder() : QString();
    if (!put.target.isEmpty()) EnterRemote(put.target, Shown(put.target));
    const QString remote = RemoteFolder();
    session_.ChangeLocalDirectory(selection.folder);
    bool leftOut = selection.skipped;
    if (!selection.pattern && !selection.folders) {
        const QString name = selection.names.first();
        session_.Upload(name, put.move, RemotePath::Join(remote, name));
    } else if (!selection.names.isEmpty()) {
        FilesRequest::Order order;
        order.names = selection.names;
        order.upload = true;
        order.tree = selection.folders;
        order.move = put.move;
        order.remoteFolder = remote;
        order.localFolder = selection.folder;
        order.label = put.localPath;
        if (FilesRequest::Run(session_, order).leftOut) leftOut = true;
    }
    RestoreRemote(saved);
    if (leftOut) throw Failure{ExitCode::TransferFailed, Texts::NotAllSent(put.localPath)};
}

void Commands::KeepTime(const QString& root, const QString& below, double dateTime) {
    const LocalFiles::Refusal refusal = LocalFiles::SetModificationTime(root, below, dateTime);
    if (refusal.refused())
        throw Failure{ExitCode::TransferFailed, Texts::TimeNotKept(refusal.path, refusal.why)};
}

bool Commands::TellLeftOut(const QString& folder) {
    const Session::LeftOut leftOut = session_.LeftOutOfListing();
    for (const auto& [name, reason] : leftOut.named)
        Output::Complain(Texts::LeftOutByStation(session_.Number(), RemotePath::Join(folder, name), reason));
    if (leftOut.count > qint64(leftOut.named.size()))
        Output::Complain(Texts::MoreLeftOutByStation(session_.Number(), folder,
                                                     leftOut.count - qint64(leftOut.named.size())));
    return leftOut.count > 0;
}

void Commands::GetFile(const QString& path, const QString& target, bool move) {
    const QString within = Within(path);
    const QString folder = RemotePath::FolderOf(path, within);
    const QString name = RemotePath::NameOf(path, within);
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
    if (!folder.isEmpty()) EnterRemote(folder, RemotePath::FolderOf(shown, within));
    // The file is asked for by the name given: the station finds it as it spells it
    // (in another case too), and it arrives under that spelling. Nothing is listed
    // first, however large its folder.
    if (localName.isEmpty()) {
        session_.ChangeLocalDirectory(localFolder);
        Fetch(name, move, shown, localFolder);
    } else {
        // Another name: fetched into a folder of its own beside the target, then renamed,
        // so that no other file of the station's name is replaced on the way.
        StagingFolder staging;
        QString error;
        if (!staging.Make(localFolder, error)) throw Failure{ExitCode::TransferFailed, error};
        session_.ChangeLocalDirectory(staging.Path());
        Fetch(name, move, shown, localFolder);
        const QString arrived = staging.Arrived();
        const QString final = localFolder + QLatin1Char('/') + localName;
        if (arrived.isEmpty())
            throw Failure{ExitCode::TransferFailed, Texts::LocalFileFailed(final, Texts::SystemError(ENOENT))};
        const QString from = staging.Path() + QLatin1Char('/') + arrived;
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(final).constData()) != 0)
            throw Failure{ExitCode::TransferFailed, Texts::LocalFileFailed(final, Texts::SystemError(errno))};
    }
    RestoreRemote(saved);
}

void Commands::Fetch(const QString& name, bool move, const QString& shown, const QString& localFolder) {
    const Session::Outcome outcome = session_.TryDownload(name, move, -1);
    if (outcome.succeeded) return;
    // A folder of that name is no file: said so, with the way to fetch it.
    if (outcome.code == NotFoundCode && IsRemoteFolder(name))
        throw Failure{ExitCode::NotFoundOrRefused, Texts::IsAFolder(session_.Number(), shown)};
    session_.Fail(shown, outcome.code, outcome.text, localFolder);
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
    const QString shown = Shown(path);
    if (!EnterFolder(path, shown).succeeded) {
        // No folder of that name: a file of it is fetched, as sftp's get -r fetches one.
        GetFile(path, target, move);
        return;
    }
    const QString remote = RemoteFolder();
    // Into a folder that exists under the folder's own name, else as the folder named.
    const QString wanted = target.isEmpty() ? QStringLiteral(".") : target;
    const QFileInfo wantedInfo(wanted);
    const QString root = wantedInfo.absoluteFilePath();
    if (!wantedInfo.isDir() && (wantedInfo.exists() || wantedInfo.isSymLink()))
        throw Failure{ExitCode::TransferFailed, Texts::LocalFileFailed(root, Texts::NotAFolder())};
    const QString top = wantedInfo.isDir() ? RemotePath::LastName(remote) : QString();
    // The top folder's time is in the listing of the folder above it (a drive's root has none).
    double topTime = 0;
    if (const std::optional<Entry> entry = FindEntry(remote, remote); entry && entry->folder) topTime = entry->dateTime;
    if (RequestTree(remote, root, top, move, shown)) {
        KeepTime(root, top, topTime);
    } else {
        WalkTree(remote, root, top, topTime, move, shown);
    }
    RestoreRemote(saved);
}

bool Commands::RequestTree(const QString& remote, const QString& root, const QString& below, bool move,
                           const QString& shown) {
    FilesRequest::Order order;
    order.tree = true;
    order.move = move;
    order.label = shown;
    const std::vector<Entry>* listed = nullptr;  // the top's folders, where it is listed here
    std::vector<Entry> folders;
    const QString parent = RemotePath::FolderOf(remote);
    const bool rootThere = QFileInfo(root).isDir();
    bool made = false;  // `below`, by this run
    if (!below.isEmpty() && !RemotePath::NameOf(remote).isEmpty() && parent != remote) {
        // Named from the folder above: the server makes it in the target and walks it.
        order.names = QStringList{RemotePath::NameOf(remote)};
        order.remoteFolder = parent;
        order.localFolder = root;
    } else {
        // The tree lands as the folder named (or a drive's root in a folder of its
        // letter): made here, its entries named one by one.
        const QString local = below.isEmpty() ? root : root + QLatin1Char('/') + below;
        EnterRemote(remote, remote);
        qint64 count = 0;
        std::vector<Entry> entries;
        const bool whole = session_.ListRemoteDirectory(remote, [&](Entry&& entry) {
            if (++count > MaxTreeEntries) return false;
            if (!IsDotName(entry)) entries.push_back(std::move(entry));
            return true;
        });
        if (!whole)
            throw Failure{ExitCode::TransferFailed, Texts::TreeTooLarge(session_.Number(), shown, MaxTreeEntries)};
        if (TellLeftOut(remote)) skipped_ = true;
        if (const LocalFiles::Refusal refusal = LocalFiles::MakeFolder(root); refusal.refused())
            throw Failure{ExitCode::TransferFailed, Texts::LocalFileFailed(refusal.path, refusal.why)};
        if (!below.isEmpty()) {
            if (const LocalFiles::Refusal refusal = LocalFiles::MakeFolderBelow(root, below, made); refusal.refused())
                throw Failure{ExitCode::TransferFailed, Texts::LocalFileFailed(refusal.path, refusal.why)};
        }
        for (Entry& entry : entries) {
            if (const QString refused = Refusal(remote, entry.name, local); !refused.isEmpty()) {
                Output::Complain(refused);
                skipped_ = true;
                continue;
            }
            order.names.append(entry.name);
            if (entry.folder) folders.push_back(std::move(entry));
        }
        listed = &folders;
        order.remoteFolder = remote;
        order.localFolder = local;
        if (order.names.isEmpty()) return true;
    }
    try {
        const std::optional<FilesRequest::Result> result = RequestFiles(order, remote, root, below, listed);
        if (!result) return false;
    } catch (const Failure& failure) {
        // Ctrl-C: the server has taken back what it had on the line; what this
        // run made and nothing arrived in goes too.
        if (failure.code == ExitCode::Interrupted) {
            if (made) LocalFiles::RemoveFolderBelow(root, below);
            if (!rootThere) ::rmdir(QFile::encodeName(root).constData());
        }
        throw;
    }
    return true;
}

std::optional<FilesRequest::Result> Commands::RequestFiles(const FilesRequest::Order& order, const QString& remote,
                                                           const QString& root, const QString& below,
                                                           const std::vector<Entry>* listed) {
    // A move changes the station's folders' times as their files go: those are
    // listed before, the others after, where the copy has folders.
    FolderTimes times;
    if (order.move && order.tree) ListFolderTimes(remote, root, below, listed, true, times);
    EnterRemote(order.remoteFolder, order.remoteFolder);
    session_.ChangeLocalDirectory(order.localFolder);
    const FilesRequest::Result result = FilesRequest::Run(session_, order);
    if (!result.ran) return std::nullopt;
    if (result.leftOut) skipped_ = true;
    remoteFolder_.clear();
    if (!order.move && order.tree) ListFolderTimes(remote, root, below, listed, false, times);
    for (auto folder = times.rbegin(); folder != times.rend(); ++folder)
        if (IsRealFolder(root + QLatin1Char('/') + folder->first)) KeepTime(root, folder->first, folder->second);
    return result;
}

QString Commands::Refusal(const QString& remote, const QString& name, const QString& local) {
    const QString remotePath = RemotePath::Join(remote, name);
    if (!RemotePath::IsSafeLocalName(name)) return Texts::UnsafeName(session_.Number(), Texts::StartOf(remotePath));
    if (const int nameBytes = Bytes(name); nameBytes > MaxNameBytes)
        return Texts::NameTooLong(session_.Number(), remotePath, MaxNameBytes);
    else if (Bytes(local) + 1 + nameBytes >= MaxPathBytes)
        return Texts::LocalPathTooLong(session_.Number(), remotePath, MaxPathBytes);
    return QString();
}

void Commands::ListFolderTimes(const QString& remote, const QString& root, const QString& below,
                               const std::vector<Entry>* listed, bool all, FolderTimes& times) {
    const QString local = below.isEmpty() ? root : root + QLatin1Char('/') + below;
    std::vector<Entry> folders;
    if (listed) {
        folders = *listed;
    } else {
        if (!all && !HasFolders(local)) return;
        EnterRemote(remote, remote);
        session_.ListRemoteDirectory(remote, [&](Entry&& entry) {
            if (entry.folder && !IsDotName(entry)) folders.push_back(std::move(entry));
            return true;
        });
    }
    for (const Entry& folder : folders) {
        const QString child = Below(below, folder.name);
        if (!RemotePath::IsSafeLocalName(folder.name)) continue;
        if (!all && !IsRealFolder(root + QLatin1Char('/') + child)) continue;
        times.emplace_back(child, folder.dateTime);
        ListFolderTimes(RemotePath::Join(remote, folder.name), root, child, nullptr, all, times);
    }
}

void Commands::GetMatching(const GetArguments& get) {
    const QString within = Within(get.remotePath);
    const QString folder = RemotePath::FolderOf(get.remotePath, within);
    const QString pattern = RemotePath::NameOf(get.remotePath, within);
    const QString shown = Shown(get.remotePath);
    const QString wanted = get.target.isEmpty() ? QStringLiteral(".") : get.target;
    if (!QFileInfo(wanted).isDir()) throw Failure{ExitCode::TransferFailed, Texts::NoLocalFolder(wanted)};
    const QString local = QFileInfo(wanted).absoluteFilePath();
    const QString saved = keepRemoteFolder_ ? RemoteFolder() : QString();
    if (!folder.isEmpty()) EnterRemote(folder, RemotePath::FolderOf(shown, within));
    const QString remote = RemoteFolder();
    FilesRequest::Order order;
    order.move = get.move;
    order.label = shown;
    order.remoteFolder = remote;
    order.localFolder = local;
    std::vector<Entry> folders;
    qint64 listed = 0;
    bool matched = false;
    const bool whole = session_.ListRemoteDirectory(remote, [&](Entry&& entry) {
        if (++listed > MaxTreeEntries) return false;
        if (IsDotName(entry) || !Pattern::Matches(pattern, entry.name)) return true;
        matched = true;
        if (entry.folder && !get.recursive) {
            Output::Complain(Texts::IsAFolder(session_.Number(), RemotePath::Join(remote, entry.name)));
            skipped_ = true;
            return true;
        }
        if (const QString refused = Refusal(remote, entry.name, local); !refused.isEmpty()) {
            Output::Complain(refused);
            skipped_ = true;
            return true;
        }
        order.names.append(entry.name);
        if (entry.folder) folders.push_back(std::move(entry));
        return true;
    });
    if (!whole) throw Failure{ExitCode::TransferFailed, Texts::TreeTooLarge(session_.Number(), shown, MaxTreeEntries)};
    if (TellLeftOut(remote)) skipped_ = true;
    if (!matched) throw Failure{ExitCode::NotFoundOrRefused, Texts::NothingMatches(session_.Number(), shown)};
    if (!order.names.isEmpty()) {
        order.tree = !folders.empty();
        if (!RequestFiles(order, remote, local, QString(), &folders)) {
            // The server fetches no tree in one request: each match on its own.
            for (const QString& name : order.names) {
                const GetArguments one{RemotePath::Join(remote, name), local, get.recursive, get.move};
                if (get.recursive)
                    GetTree(one.remotePath, one.target, one.move);
                else
                    GetFile(one.remotePath, one.target, one.move);
            }
        }
    }
    RestoreRemote(saved);
}

void Commands::WalkTree(const QString& remote, const QString& root, const QString& top, double topTime, bool move,
                        const QString& shown) {
    TreePlan plan;
    plan.shown = shown;
    plan.root = root;
    plan.folders.push_back({top, topTime});
    // The walk first: a folder that cannot be listed leaves nothing made here.
    PlanTree(remote, top, plan);
    MakeFolders(plan);
    QString remoteAt, localAt;
    for (const TreePlan::File& file : plan.files) {
        if (file.remoteFolder != remoteAt) EnterRemote(file.remoteFolder, file.remoteFolder);
        remoteAt = file.remoteFolder;
        if (file.localFolder != localAt) session_.ChangeLocalDirectory(file.localFolder);
        localAt = file.localFolder;
        session_.Download(file.name, move, RemotePath::Join(file.remoteFolder, file.name), file.size);
    }
    remoteFolder_.clear();
    // Each file arrives with its original's modification time, exact to the
    // nanosecond; the listing's local time could be an hour off where the clock
    // was turned back. Folders this program makes itself, and takes their time
    // from the listing: each after everything in it, since each file arriving
    // changes its folder's time.
    for (auto folder = plan.folders.rbegin(); folder != plan.folders.rend(); ++folder)
        KeepTime(plan.root, folder->below, folder->dateTime);
}

void Commands::PlanTree(const QString& remote, const QString& below, TreePlan& plan) {
    if (remoteFolder_ != remote) EnterRemote(remote, remote);
    remoteFolder_ = remote;
    std::vector<Entry> entries;
    const bool listed = session_.ListRemoteDirectory(remote, [&](Entry&& entry) {
        if (++plan.listed > MaxTreeEntries) return false;
        entries.push_back(std::move(entry));
        return true;
    });
    if (!listed)
        throw Failure{ExitCode::TransferFailed, Texts::TreeTooLarge(session_.Number(), plan.shown, MaxTreeEntries)};
    if (TellLeftOut(remote)) skipped_ = true;
    SortEntries(entries);
    const QString local = plan.Local(below);
    // The files of this folder first, then each folder under it.
    std::vector<const Entry*> folders;
    for (const Entry& entry : entries) {
        if (entry.folder && IsDotName(entry)) continue;
        if (const QString refused = Refusal(remote, entry.name, local); !refused.isEmpty()) {
            Output::Complain(refused);
            skipped_ = true;
            continue;
        }
        if (entry.folder)
            folders.push_back(&entry);
        else
            plan.files.push_back({remote, local, entry.name, entry.size});
    }
    for (const Entry* folder : folders) {
        const QString child = Below(below, folder->name);
        plan.folders.push_back({child, folder->dateTime});
        PlanTree(RemotePath::Join(remote, folder->name), child, plan);
    }
}

void Commands::MakeFolders(const TreePlan& plan) {
    const bool rootThere = QFileInfo(plan.root).isDir();
    std::vector<QString> made;  // by this run, in the order made
    const auto refuse = [&](const LocalFiles::Refusal& refusal) {
        // Nothing has been written into them yet: what this run made goes again.
        for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
            LocalFiles::RemoveFolderBelow(plan.root, *folder);
        if (!rootThere) ::rmdir(QFile::encodeName(plan.root).constData());
        throw Failure{ExitCode::TransferFailed, Texts::LocalFileFailed(refusal.path, refusal.why)};
    };
    if (const LocalFiles::Refusal refusal = LocalFiles::MakeFolder(plan.root); refusal.refused()) refuse(refusal);
    for (const TreePlan::Folder& folder : plan.folders) {
        if (folder.below.isEmpty()) continue;
        bool fresh = false;
        if (const LocalFiles::Refusal refusal = LocalFiles::MakeFolderBelow(plan.root, folder.below, fresh);
            refusal.refused())
            refuse(refusal);
        if (fresh) made.push_back(folder.below);
    }
}

}  // namespace cli
