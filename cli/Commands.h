// What `zarnik` does on a connected station: list a folder, fetch a file or a
// folder with everything under it, change folders. Used by the command line and
// by each line of a command file. Failures are thrown as Failure.
#pragma once

#include <QString>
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

    // One line per entry, folders first, on stdout: kind, size, date and time, name.
    void List(const QString& path);
    void Get(const GetArguments& get);
    void ChangeRemote(const QString& path);
    void ChangeLocal(const QString& path);
    void PrintRemote();
    void PrintLocal();

private:
    QString RemoteFolder();
    // `path` as the messages name it: from the drive's root.
    QString Shown(const QString& path);
    void EnterRemote(const QString& path, const QString& shown);
    void RestoreRemote(const QString& saved);
    void GetFile(const QString& path, const QString& target, bool move);
    // Downloads `name` from the station's current folder; a failure is thrown, a
    // folder of that name told as one.
    void Fetch(const QString& name, bool move, const QString& shown);
    // Whether the station's current folder has a folder `name` (it is entered and left).
    bool IsRemoteFolder(const QString& name);
    void GetTree(const QString& path, const QString& target, bool move);
    struct TreePlan;
    // Walks the folder `remote` (absolute) and everything under it, making each
    // local folder (`local` the first) and planning the files to fetch into them.
    void PlanTree(const QString& remote, const QString& local, TreePlan& plan,
                  ParallelDownloads& downloads);
    void KeepTime(const QString& local, double dateTime);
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
