// What `zarnik` does on a connected station: list a folder, fetch a file or a
// folder with everything under it, send them the other way, change folders. Used by the command line and
// by each line of a command file. Failures are thrown as Failure.
#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "CommandLine.h"
#include "Session.h"
#include "FilesRequest.h"

namespace cli {

class Commands {
public:
    // `keepRemoteFolder`: a command that must change the station's folder to do
    // its work changes back afterwards (a command file's `cd` stays in force).
    Commands(Session& session, bool keepRemoteFolder);

    // One line per entry on stdout, each as it comes (in the station's order):
    // kind, size, date and time, name. A file is listed alone.
    void List(const QString& path);
    // A file, or with `recursive` a folder with everything under it (a file named
    // so is fetched alone), in one request of many files. A last name with `*` or
    // `?` fetches the names of its folder that match it, as sftp's get does
    // (folders only with `recursive`).
    void Get(const GetArguments& get);
    // A local file into a station folder (by default the current one), or with
    // `recursive` a folder with everything under it, or what a pattern in the last
    // name matches in its folder: one file alone, more in one request of many files.
    void Put(const PutArguments& put);
    void ChangeRemote(const QString& path);
    void ChangeLocal(const QString& path);
    void PrintRemote();
    void PrintLocal();

    // At most so many entries are listed for one get -r where this program walks
    // the folders itself (a server without the request of many files), and so many
    // names go into one request.
    static constexpr qint64 MaxTreeEntries = 1'048'576;

private:
    QString RemoteFolder();
    // `path` as the messages name it: from the drive's root.
    QString Shown(const QString& path);
    // The current folder where the notation of the relative `path` hangs on it
    // (it holds a separator or a colon); else nothing, and nothing is asked.
    QString Within(const QString& path);
    void EnterRemote(const QString& path, const QString& shown);
    // Enters the folder `path`. Where the station has no folder of that name (it
    // may be a file) the failure is answered; any other is thrown.
    Session::Outcome EnterFolder(const QString& path, const QString& shown);
    // The entry `path` as the listing of its folder shows it (in another case when
    // no entry has its own spelling); nothing when the folder cannot be listed or
    // has no such entry. The station's folder is left changed.
    std::optional<Entry> FindEntry(const QString& path, const QString& shown);
    void RestoreRemote(const QString& saved);
    void GetFile(const QString& path, const QString& target, bool move);
    // Downloads `name` from the station's current folder; a failure is thrown, a
    // folder of that name told as one. `localFolder`: where it goes, for the message.
    void Fetch(const QString& name, bool move, const QString& shown, const QString& localFolder);
    // Whether the station's current folder has a folder `name` (it is entered and left).
    bool IsRemoteFolder(const QString& name);
    void GetTree(const QString& path, const QString& target, bool move);
    // The names of the folder `path` names that match its last name.
    void GetMatching(const GetArguments& get);
    // The folder `remote` (absolute) as `below` in `root` (empty: `root` itself),
    // in one request; false where the server has no such request (nothing done).
    bool RequestTree(const QString& remote, const QString& root, const QString& below, bool move,
                     const QString& shown);
    // Why the listed `name` of the station's folder `remote` cannot become one in the
    // local folder `local` (German, for stderr); empty when it can.
    QString Refusal(const QString& remote, const QString& name, const QString& local);
    // Runs `order` from the station's folder `remote`, whose copy is `below` in
    // `root`, then gives the copy's folders the station's times; nothing where
    // the server has no such request. `listed`: the folders of `remote`, where
    // listed already.
    std::optional<FilesRequest::Result> RequestFiles(const FilesRequest::Order& order, const QString& remote,
                                                     const QString& root, const QString& below,
                                                     const std::vector<Entry>* listed);
    // Each folder below `below` in `root` (its path there) with the time the
    // station lists for it, each before those in it: `all` of them, or only those
    // the copy has (listing only folders whose copy has folders below).
    using FolderTimes = std::vector<std::pair<QString, double>>;
    void ListFolderTimes(const QString& remote, const QString& root, const QString& below,
                         const std::vector<Entry>* listed, bool all, FolderTimes& times);
    // Without the request of many files: the tree walked here and its files
    // fetched one after another.
    void WalkTree(const QString& remote, const QString& root, const QString& top, double topTime,
                  bool move, const QString& shown);
    struct TreePlan;
    // Walks the folder `remote` (absolute) and everything under it, planning each
    // local folder (`below` the root, the first) and the files to fetch into them.
    void PlanTree(const QString& remote, const QString& below, TreePlan& plan);
    // Makes the plan's folders; on a refusal (a link or a file in the way) removes
    // those it made and throws.
    void MakeFolders(const TreePlan& plan);
    void KeepTime(const QString& root, const QString& below, double dateTime);
    // Names on stderr each entry the station left out of the listing of `folder`
    // just run; whether there was any.
    bool TellLeftOut(const QString& folder);

    Session& session_;
    bool keepRemoteFolder_;
    QString remoteFolder_;  // the station's current folder as last known; empty: ask
    bool skipped_ = false;  // an entry was left out of a folder's copy
};

}  // namespace cli
