// A station that is a real machine, reached over SSH and SFTP.
//
// The station's phone-book entry (a station.ini with Host=, no drive folders)
// says where and how (see Settings). One RemoteLine is one connection: its
// SSH session lives on a thread of its own, which does every blocking step
// (name lookup, TCP, handshake, login, every SFTP request), so the bus thread
// never waits on the network. Requests go to that thread in order; their
// results come back on the event loop to the callback given, unless the
// request was cancelled first (cancel(): its callback is never called, and
// the thread stops its work at the next reply).
//
// A line that breaks or stops answering is found out (Watching): the line is
// dead when its SSH transport is, not when one SFTP answer is slow. A closed
// connection, a closed SFTP channel, or a keepalive left unanswered: lineLost()
// follows once, and the line takes no more work. Destroying the line hangs up
// without waiting for the thread, which ends by itself.
//
// Paths are the station's DOS paths, each drive a folder of the machine (C=
// default: the login's home), or the machine's own ("/var/log"). Nothing
// outside a drive's folder is entered, listed or fetched, also not through a
// link on the machine that leads there, unless the station sees all the login
// may see (Settings::ownPaths: a machine by name, or OwnPaths=).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include "EntryLine.h"
#include "LeftOut.h"
#include "Station.h"
#include "FileSource.h"
#include "TreeSink.h"
#include "TreeSource.h"

class RemoteLine : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString host;
        int port = 22;
        QString user;          // empty: Param2 of Connect, else the local login
        QString identityFile;  // empty: the agent, then the default keys
        QString hostKey;       // "SHA256:…" or ssh-keygen -lf's line; empty: ~/.ssh/known_hosts (HostKeys.h)
        std::map<QChar, QString> drives;  // letter → remote folder; C: the home when absent
        QString name;          // GetInfo 0x200
        bool longFileNames = true;
        // Whether a path of the machine's own ("/etc") may lead anywhere the login
        // may go (OwnPaths=), or only into the drives' folders.
        bool ownPaths = false;
        int answerBoundMs = 30000;  // Timeout= (seconds): how long dialling may wait for an answer
        QString problem;  // a key that cannot be used (Port=70000): the station is not dialled, and this says why
        // A machine by name (MachineByName.h): the user its number names wins over Param2,
        // and a connection starts in the login's home (`home()`), not at C:\.
        bool userWins = false;
        bool startAtHome = false;
        QString dialAs;  // what `ssh` is told to trust a key: "-p 2222 host", or the name as written
        // The hosts the line goes through first (ProxyJump), each over the one before.
        struct Hop {
            QString host;
            int port = 22;
            QString user;          // empty: the local login
            QString identityFile;  // empty: the agent, then the default keys
        };
        std::vector<Hop> jumps;

        // From the keys of a station.ini.
        static Settings FromIni(const QHash<QString, QString>& ini);
    };

    static constexpr int SilenceMs = 15000;
    static constexpr int KeepaliveMs = 10000;
    // How a connected line watches the machine: after keepaliveMs without a word
    // from it, its SSH transport is asked for one (keepalive@openssh.com), while a
    // request waits as while the line is idle; silenceMs without that answer
    // breaks the line. The machine's SSH server answers it however long its SFTP
    // server takes over a request.
    struct Watching {
        int keepaliveMs = KeepaliveMs;
        int silenceMs = SilenceMs;
        int tickMs = 1000;  // how often a line's thread waiting on the machine looks
        // ZARNIK_SERVER_SILENCE_MS sets silenceMs, and keepaliveMs at two thirds of it (for tests).
        static Watching FromEnvironment();
    };

    using Done = std::function<void(qint32 code, const QString& text)>;
    struct Batch {
        std::vector<EntryLine::Entry> entries;
        LeftOut::Record leftOut;  // entries not shown: links leading out or in a circle, special files
        bool last = false;
        qint32 code = 0;
        QString text;
    };

    explicit RemoteLine(Settings settings, QObject* parent = nullptr);
    ~RemoteLine() override;

    QString name() const { return settings_.name; }
    // Where a connection to a machine by name starts (the login's home, "/home/zarnik"); C:\ otherwise.
    Station::Place home() const { return home_; }

    // Dials, checks the host key, logs in and starts SFTP. `password` (Param3)
    // is tried only when not empty, after the keys, and wiped once used. Never
    // asks for a passphrase (KeyFile.h). Connected, `done` gets code 0 and a text
    // for the journal (drives whose folder the machine lacks), or none.
    void dial(const QString& user, QString password, Done done);
    // Looks `target` up on the machine; `done` gets the place as the machine spells it.
    void changeTo(const Station::Place& target, std::function<void(qint32, const QString&, const Station::Place&)> done);
    // Reads the folder `place` and hands its entries over in batches as they are
    // read, the last one with `last` set. No more than WindowBatches batches wait
    // for batchTaken() at once.
    void list(const Station::Place& place, std::function<void(Batch)> batch);
    void batchTaken();
    static constexpr int WindowBatches = 4;
    // Looks the regular file `name` up in `place`; `done` gets its name as the machine spells it.
    void findFile(const Station::Place& place, const QString& name,
                  std::function<void(qint32, const QString&, const QString&)> done);
    // A download's source: the file `name` in `place`.
    std::shared_ptr<FileSource> file(const Station::Place& place, const QString& name);
    // The source of a download of many files named relative to `current` (RemoteTreeSource.h).
    std::unique_ptr<TreeSource> tree(const Station::Place& current, TreeSource::Order order);
    // An upload's target: the file `name` in `place`, looked at on the machine
    // (RemoteFileSink.h); `done` gets the station's side of it, or the code and its text.
    void putFile(const Station::Place& place, const QString& name, mode_t mask,
                 std::function<void(Station::PutAnswer)> done);
    // The station's side of an upload of many files into `current` (RemoteTreeSink.h).
    std::unique_ptr<TreeSink> putTree(const Station::Place& current, TreeSink::Order order, mode_t mask);
    // Ends the running request: its callback is never called.
    void cancel();
    bool isLost() const { return lost_; }

    // What the bus thread and the line's thread share (LineShared.h).
    struct Shared;

signals:
    // The line broke or went silent: 0x40001 and a text naming the host.
    void lineLost(qint32 code, const QString& text);

private:
    class Source;  // RemoteFileSource.h
    friend class Source;
    class Tree;  // RemoteTreeSource.h
    friend class Tree;
    class Sink;  // RemoteFileSink.h
    friend class Sink;
    class Upload;  // RemoteTreeSink.h
    friend class Upload;
    // Runs `work` on the line's thread; `serial` ties its results to this request.
    void enqueue(std::function<void(quint64 serial)> work);
    void watch();
    void loseLine(const QString& why);

    Settings settings_;
    std::shared_ptr<Shared> shared_;
    QTimer watchdog_;
    bool lost_ = false;
    bool connected_ = false;
    Station::Place home_{QLatin1Char('C'), {}};
};
