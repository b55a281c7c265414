// What `zarnik` does on a connected station: list a folder, fetch a file or a
// folder with everything under it, change folders. Used by the command line and
// by each line of a command file. Failures are thrown as Failure.
#pragma once

#include <QString>
#include <vector>

#include "CommandLine.h"
#include "Session.h"

namespace cli {

class Commands {
public:
    // `keepRemoteFolder`: a command that must change the station's folder to do
    // its work changes back afterwards (a command file's `cd` stays in force).
    Commands(Session& session, bool keepRemoteFolder);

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
    void GetTree(const QString& path, const QString& target, bool move);
    // The folder `remote` (absolute) into the local folder `local`, which is made.
    void CopyTree(const QString& remote, const QString& local, bool move);
    void KeepTime(const QString& local, double dateTime);

    Session& session_;
    bool keepRemoteFolder_;
    QString remoteFolder_;  // the station's current folder as last known; empty: ask
    QString localFolder_;   // the server's local folder as last set; empty: not yet
    bool skipped_ = false;  // an entry was left out of a folder's copy
};

}  // namespace cli
