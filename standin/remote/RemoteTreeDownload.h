// A download of many files from a machine, on the line's thread, over the
// line's own SftpClient: many files on the line at once, each read through one
// open handle with many reads in flight (SftpFileFetch), into temporary files
// of the local tree, handed over complete to the request on the event loop.
//
// Bounded, so that memory stays flat however many files come: FilesAtOnce
// files looked up, opened or read at once, BytesAtOnce bytes of reads in
// flight, FolderReadsAtOnce folders read at once while walking, and no more
// than ReadyAtMost entries a walk has found waiting for their turn. No file
// starts while the request's gate is closed or once it said to stop.
//
// Each folder of the names is looked up once per request, from the current
// folder down (RemoteLookup: exact spelling, else another case; links followed
// only within the drive), and every name in it is then one LSTAT away. A walk
// reads each folder's entries with their attributes (no look-up per file);
// what a listing leaves out is left out (links leading out of the drive,
// nowhere or in a circle, names the station cannot name back, a NUL byte among
// them, special files) and told at the end. Names are the machine's counted
// byte strings throughout: none is cut.
//
// A Move's originals are removed as the request asks (Inbox), only while the
// name still leads to the file that was read (same size and time); the line is
// kept until the request lets it go. Cancelled (the request's serial moved on),
// every answer still to come is passed over as it comes, and no temporary file
// is left.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "LeftOut.h"
#include "Station.h"
#include "TreeSource.h"
#include "remote/RemoteLookup.h"
#include "remote/RemotePaths.h"
#include "remote/SftpClient.h"
#include "remote/SftpFileFetch.h"

class RemoteTreeDownload {
public:
    static constexpr size_t FilesAtOnce = 256;
    static constexpr uint64_t BytesAtOnce = 8 * 1024 * 1024;
    static constexpr size_t FolderReadsAtOnce = 16;
    static constexpr size_t ReadyAtMost = 4096;
    static constexpr int PumpMs = 100;

    // An original a Move removes; `done` is called on the line's thread.
    struct Removal {
        QByteArray named;
        QString shown;
        uint64_t size = 0;
        uint32_t modified = 0;
        std::function<void(qint32 code, const QString& text)> done;
    };
    // What the event loop hands the line's thread while the download runs.
    struct Inbox {
        void post(Removal removal);
        // The request has no more originals to remove.
        void release();
        // The request's gate opened again.
        void wake();
        // Takes what came; waits up to `ms` when nothing has.
        std::deque<Removal> take(int ms);
        bool released();

    private:
        std::mutex mutex_;
        std::condition_variable came_;
        std::deque<Removal> removals_;
        bool released_ = false;
        bool woken_ = false;
    };
    // The way to the event loop and to the line.
    struct Link {
        std::function<void(std::function<void()> call)> toEventLoop;  // dropped once cancelled
        // Whether the event loop has not yet taken many of the calls: no file starts meanwhile.
        std::function<bool()> backedUp;
        std::function<bool()> cancelled;
        std::function<void()> answered;  // the line is alive
        std::function<void(const QString& why)> lost;
    };

    RemoteTreeDownload(SftpClient& client, const QString& hostText, const RemotePaths::Walked& current,
                       TreeSource::Order order, TreeSource::Sink sink, std::shared_ptr<Inbox> inbox, Link link);
    ~RemoteTreeDownload();

    // Runs until every file has ended and the request let the line go, or until
    // it is cancelled or the line is lost.
    void run();

private:
    // The canonical folders a walk went through, to tell a link that leads back.
    struct Chain {
        std::shared_ptr<const Chain> up;
        QByteArray path;
    };
    using ChainPtr = std::shared_ptr<const Chain>;
    static bool Encloses(const ChainPtr& chain, const QByteArray& target);

    // What a file or folder found stands for, from the current folder on.
    struct Place {
        QString told;       // as PutFiles tells it
        QString shown;      // the station's path, for texts
        QStringList local;  // its parts below the local current folder
    };
    // A folder of the names, looked up once.
    struct NamesFolder {
        bool settled = false;
        sftpline::Outcome outcome;
        QByteArray path;
        Place place;
        ChainPtr chain;
        std::vector<std::function<void()>> waiting;
    };
    struct Folder {
        Place place;
        QByteArray path;
        ChainPtr chain;
    };
    // An entry a walk found, waiting for its turn.
    struct Entry {
        Place place;
        QByteArray path;
        sftpwire::Attributes attributes;
        ChainPtr chain;  // of its folder
        QByteArray raw;  // its name, for what is left out
    };
    struct Reader {
        Folder folder;
        QByteArray handle;
        size_t read = 0;
        bool asking = true;
        bool done = false;
    };
    // One file on the line, from its look-up to its end.
    struct Job {
        Place place;
        QByteArray path;   // what is read
        QByteArray named;  // the entry a Move removes
        sftpwire::Attributes listed;
        QByteArray handle;
        std::shared_ptr<LocalTree::Temporary> temporary;
        std::unique_ptr<SftpFileFetch> fetch;
        bool finished = false;
    };

    void startWork();
    // Whether a file or a folder could start now.
    bool canStart() const;
    void stopStarting();
    // Lets go of every file and folder on the line: their answers are passed over,
    // their handles closed, their temporary files removed.
    void dropAll();
    bool readingDone() const;
    void freeFinished();

    NamesFolder& namesFolder(const QStringList& parts);
    void settle(NamesFolder& folder);
    void startName(const QString& name);
    void lookedUp(Job* job, RemoteLookup::Found found, const NamesFolder& folder);
    void startEntry(Entry entry);
    void open(Job* job);
    void opened(Job* job, SftpClient::Answer answer);
    void fetched(Job* job, const SftpFileFetch::Result& result);

    void openFolder(Folder folder);
    void readFolder(Reader* reader);
    void takeEntries(Reader* reader, std::vector<sftpwire::NameEntry>& entries);
    void endFolder(Reader* reader);

    void remove(Removal removal);

    void fail(Job* job, qint32 code, const QString& text, qint64 size = 0);
    void failed(const QString& told, qint32 code, const QString& text, qint64 size = 0);
    void finish(Job* job);
    void lose(const QString& why);
    void toEventLoop(std::function<void()> call);

    SftpClient& client_;
    RemoteLookup lookup_;
    QString hostText_;
    QByteArray root_;
    Station::Place current_;
    TreeSource::Order order_;
    TreeSource::Sink sink_;
    std::shared_ptr<Inbox> inbox_;
    Link link_;

    std::map<QStringList, NamesFolder> namesFolders_;
    qsizetype nextName_ = 0;
    std::deque<Entry> ready_;
    std::vector<Folder> folders_;  // to walk, the next one last
    std::list<std::unique_ptr<Reader>> readers_;
    std::list<std::unique_ptr<Job>> jobs_;
    int removals_ = 0;
    LeftOut::Record leftOut_;
    bool stopped_ = false;  // no further file starts
    bool ended_ = false;
    bool lost_ = false;
};
