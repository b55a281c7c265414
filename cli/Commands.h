// What `zarnik` does on a connected station: list a folder, fetch a file or a
// folder with everything under it, change folders. Used by the command line and
// by each line of a command file. Failures are thrown as Failure.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "CommandLine.h"
#include "Session.h"

namespace cli {

class ParallelDownloads;

class Commands {
public:
    // `keepRemoteFolder`: a command that must change the station's folder to do
    // its work changes back afterwards (a command file's `cd` stays in force).
    // `connections`: how many connections a `get -r` may fetch over at once.
    Commands(Session& session, bool keepRemoteFolder, int connections = 1);

    // One line per entry on stdout, each as it comes (in the station's order):
    // kind, size, date and time, name. A file is listed alone.
    void List(const QString& path);
    // A file, or with `recursive` a folder with everything under it (a file named
    // so is fetched alone).
    void Get(const GetArguments& get);
    void ChangeRemote(const QString& path);
    void ChangeLocal(const QString& path);
    void PrintRemote();
    void PrintLocal();

    // At most so many entries are listed for one get -r: its plan is held whole.
    static constexpr qint64 MaxTreeEntries = 1'048'576;

private:
    QString RemoteFolder();
    // `path` as the messages name it: from the drive's root.
    QString Shown(const QString& path);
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
    struct TreePlan;
    // Walks the folder `remote` (absolute) and everything under it, planning each
    // local folder (`below` the root, the first) and the files to fetch into them.
    void PlanTree(const QString& remote, const QString& below, TreePlan& plan,
                  ParallelDownloads& downloads);
    // Makes the plan's folders; on a refusal (a link or a file in the way) removes
    // those it made and throws.
    void MakeFolders(const TreePlan& plan);
    void KeepTime(const QString& root, const QString& below, double dateTime);
    // Names on stderr each entry the station left out of the listing of `folder`
    // just run; whether there was any.
    bool TellLeftOut(const QString& folder);

    Session& session_;
    bool keepRemoteFolder_;
    int connections_;
    QString remoteFolder_;  // the station's current folder as last known; empty: ask
    bool skipped_ = false;  // an entry was left out of a folder's copy
};

}  // namespace cli
