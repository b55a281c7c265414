// The files of a `get -r`, fetched over several connections to the station at
// once. A small file costs a few round trips of requests, answers and messages
// and hardly any transfer, so one connection spends most of its time waiting;
// several keep the station, the server and the disk busy meanwhile.
//
// The session that walked the folders fetches too. Each further connection is a
// helper process (Helper.h) with a control of its own: the control's calls wait
// for their answers on the program's thread, so connections on one thread would
// wait for each other. Helpers are started as soon as there are files for them,
// while the walk goes on, and log in with the login that was let in. One that
// cannot connect (a station with a single line, say) is left out: the others
// fetch its share. Files go out in the order given, each connection changing
// folders only when its next file lies elsewhere. The first failure stops
// handing out files; those already running finish, then it is thrown. Ctrl-C
// aborts every running download: each helper is passed SIGINT, and SIGCONT
// after it, should it have been stopped; one that has not ended HelperAbortMs
// later is killed (its server drops the download with the helper's connection).
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "Failure.h"
#include "Session.h"

namespace cli {

// One file to fetch: from the station's folder `remoteFolder` (absolute) into the
// local folder `localFolder` (made already).
struct PlannedFile {
    QString remoteFolder;
    QString localFolder;
    QString name;  // as the station spells it
    qint64 size = 0;
};

class ParallelDownloads {
public:
    // `connections`: at most this many at once, `main` among them (1: one file
    // after another on `main` alone).
    ParallelDownloads(Session& main, int connections, bool move);
    // Ends the helpers (aborting what they still run).
    ~ParallelDownloads();
    ParallelDownloads(const ParallelDownloads&) = delete;
    ParallelDownloads& operator=(const ParallelDownloads&) = delete;

    // Starts helpers, as many as `files` files can keep busy.
    void Prepare(std::size_t files);
    // Fetches `files`. Throws the first failure once nothing runs any more.
    void Run(const std::vector<PlannedFile>& files);

    // How long a helper passed Ctrl-C has to end before it is killed.
    static constexpr int HelperAbortMs = 10000;

private:
    struct Worker;
    enum class Step { None, Connect, RemoteFolder, LocalFolder, Download };

    // The main session's next step, started from the end of the last.
    void AdvanceMain();
    void TakeMainEnd();
    // A helper's lines, and its end.
    void TakeLines(Worker& helper);
    void TakeLine(Worker& helper, const QByteArray& line);
    void HelperEnded(Worker& helper);
    void HandOut(Worker& helper);
    // The file `worker` is to fetch next, if any is left and nothing has failed.
    bool TakeFile(Worker& worker);
    void FileEnded(Worker& worker, bool arrived);
    void Failed(Failure failure);
    void AbortAll();
    // Passes Ctrl-C on to a helper, which aborts what it runs.
    void PassInterrupt(Worker& helper);
    // Kills the helpers passed Ctrl-C that still run.
    void KillInterrupted();
    // Turns the event loop until something has ended (or Ctrl-C has come).
    void WaitForAnEnd();
    // Ends the helpers, each one's end waited for.
    void EndHelpers();

    Session& main_;
    QObject context_;  // of the connections to the helpers' and Ctrl-C's signals
    QTimer killer_;    // from the first helper passed Ctrl-C
    int connections_;
    bool move_;
    std::vector<std::unique_ptr<Worker>> workers_;  // [0] is main_
    const std::vector<PlannedFile>* files_ = nullptr;
    std::size_t next_ = 0;            // the next file to hand out
    std::optional<Failure> failure_;  // the first
    bool running_ = false;            // Run hands out files
    bool aborted_ = false;            // Ctrl-C has been passed on
    bool ended_ = false;              // something ended since the event loop last slept
};

}  // namespace cli
