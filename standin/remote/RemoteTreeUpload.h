// An upload of many files onto a machine, on the line's thread, over the line's
// own SftpClient: the mirror of RemoteTreeDownload. It takes the files the local
// walk finds (LocalWalk, read here on the line's thread), makes the folders they
// need below the station's current folder and sends each file with an
// SftpFileSend of its own: many files on the line at once, each with many
// writes on their way, each appearing under its final name complete or not at all.
//
// Bounded, so that memory stays flat however large the tree: FilesAtOnce files
// (each an open local file) and BytesAtOnce bytes of writes on the line at
// once, FoldersAtOnce folders being made, and no more than FoldersKept folders
// remembered. No file starts while the request's gate is closed or once it said
// to stop.
//
// Each station folder is made or found once per request (MKDIR with LSTAT sent
// behind it: a folder there already is taken; a link there, wherever it leads,
// is refused and never entered), and every file in it is then sent by its path
// with no further look-up. A link or folder at a file's name is never written
// through nor replaced (SftpFileSend::Order::lookAtTarget), and a file replaced
// keeps its permission bits; a new file or folder gets the local bits less the
// client's mask. Names are taken as the local side spells them.
//
// Cancelled (the request's serial moved on), every file on the line is
// cancelled: its temporary file goes before the line serves the next request;
// one renamed meanwhile is removed again, and so is each folder made that
// stayed empty.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "FileDescriptor.h"
#include "LocalWalk.h"
#include "TreeSink.h"
#include "remote/LineBasics.h"
#include "remote/RemotePaths.h"
#include "remote/SftpClient.h"
#include "remote/SftpFileSend.h"

class RemoteTreeUpload {
public:
    static constexpr size_t FilesAtOnce = 128;
    static constexpr uint64_t BytesAtOnce = 8 * 1024 * 1024;
    static constexpr size_t FoldersAtOnce = 16;
    static constexpr size_t FoldersKept = 4096;
    static constexpr int PumpMs = 100;

    // The request's gate opened again: the event loop wakes the line's thread.
    struct Gate {
        void wake();
        // Waits up to `ms` unless woken since the last wait.
        void wait(int ms);

    private:
        std::mutex mutex_;
        std::condition_variable woke_;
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

    RemoteTreeUpload(SftpClient& client, const QString& hostText,
                     const RemotePaths::Walked& current, TreeSink::Order order, mode_t mask,
                     TreeSink::Sink sink, std::shared_ptr<Gate> gate, Link link);
    ~RemoteTreeUpload();

    // Runs until every file has ended, or until it is cancelled or the line is lost.
    void run();

private:
    // A station folder of the request, made or found once.
    struct Folder {
        bool settled = false;
        sftpline::Outcome outcome;
        QByteArray path;
        QString shown;
        std::vector<std::function<void()>> waiting;
    };
    // One file on the line, from its folder's making to its end.
    struct Job {
        QString path;  // as PutFiles tells it
        QStringList parts;
        FileDescriptor file;
        LocalWalk::Original original;
        std::unique_ptr<SftpFileSend> send;
        bool finished = false;
    };

    bool canStart() const;
    void startWork();
    // The folder `parts` below the current one, made where missing.
    Folder& folder(const QStringList& parts);
    void make(const QStringList& parts);
    void settle(Folder& folder, sftpline::Outcome outcome);
    void forgetFolders();
    void startFile(LocalWalk::Step step);
    void send(Job* job);
    void failed(const QString& path, qint32 code, const QString& text, qint64 size);
    void cancelAll();
    void lose(const QString& why);

    SftpClient& client_;
    QString hostText_;
    TreeSink::Order order_;
    mode_t mask_;
    TreeSink::Sink sink_;
    std::shared_ptr<Gate> gate_;
    Link link_;

    std::map<QStringList, Folder> folders_;
    std::vector<QByteArray> made_;  // the folders this request made, for an Abort to take back
    size_t making_ = 0;             // folders not yet settled
    std::list<std::unique_ptr<Job>> jobs_;
    bool walkEnded_ = false;
    bool stopped_ = false;
    bool ended_ = false;
    bool lost_ = false;
    bool cancelling_ = false;
};
