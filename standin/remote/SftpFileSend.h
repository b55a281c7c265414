// Sends one local file to a folder of a machine, so that it appears there under
// its final name complete or not at all (SftpClient; on the line's thread).
//
// The file is written under a temporary name in the same folder, opened with
// O_CREAT|O_EXCL and readable by its owner alone until it is complete: "." + the final name (cut to MaxNameKept bytes) + ".zarnik-"
// + random + ".part". The writes run ahead as a download's reads do, read from
// the local descriptor with pread, bounded in bytes. Once every write is
// answered, fsync@openssh.com (where the server's VERSION offers it), FSETSTAT
// (the local file's access and modification time, and the permission bits
// asked for) and CLOSE go out together; once all three are answered, the
// temporary file takes the final name: posix-rename@openssh.com, replacing a
// file of that name at once.
//
// A server without posix-rename gets REMOVE of the final name, then SFTP's own
// RENAME (which refuses an existing target). That leaves two things open: for
// a moment no file is under the final name (a reader then finds none), and if
// the RENAME fails in that moment, the old file is gone and the new one is
// removed with the temporary name: the failure's text says so.
//
// On any failure (a write refused, as on a full disk; the local file unreadable
// or changed while it was read; a refused FSETSTAT, CLOSE or rename) and on
// cancel(), the temporary file is closed and removed, and the final name is
// untouched. Where even the REMOVE is refused, or the line is gone, the result
// names the temporary file left behind.
//
// Failures come as a download's do: a result code and its German text, or the
// line gone. A folder that refuses the temporary file (permission denied) is
// AccessDenied, its text naming the station's folder.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "remote/LineBasics.h"
#include "remote/SftpClient.h"

class SftpFileSend {
public:
    struct Order {
        int source = -1;         // the local file, open for reading; not taken
        QByteArray folder;       // the station's folder, in SFTP form
        QByteArray name;         // the final name in it
        int permissions = -1;    // the bits the file gets (07777); -1: what the server gives
        // Over a file of the final name: without it, SFTP's own RENAME, which
        // leaves a file that came there meanwhile as it is and fails.
        bool replace = true;
        // What stands at the final name is looked at (LSTAT, sent with the OPEN):
        // a folder, a link or anything but a file there fails the file as
        // AlreadyExists, never replaced nor written through; a file there keeps
        // its own permission bits in place of `permissions`.
        bool lookAtTarget = false;
        QString shownFolder;     // the folder as the station names it ("C:\TOOLS")
        QString shown;           // the file as the station names it
        QString local;           // the local file as texts name it
        QString hostText;        // the machine, for a line that is gone
    };
    struct Result {
        sftpline::Outcome outcome;  // code 0: the file is under its final name
        uint64_t length = 0;        // the bytes the machine took
        QByteArray leftBehind;      // the temporary file, when it may still be there
    };
    using Done = std::function<void(const Result& result)>;

    static constexpr uint32_t WriteSize = 64 * 1024;
    // Bytes of one file's writes on their way at most.
    static constexpr uint64_t BytesAtOnce = 4 * 1024 * 1024;
    // Of the final name, what the temporary name holds at most (it stays short
    // enough for any folder that holds the final name).
    static constexpr int MaxNameKept = 100;

    // `sent` is told each piece's length once the machine has taken it; `mayAsk`
    // says whether the line takes more bytes in flight. `done` is called once,
    // from the client's pump() (or from start() on a local failure); the object
    // may be destroyed in it.
    SftpFileSend(SftpClient& client, Order order, std::function<void(uint64_t length)> sent,
                 std::function<bool()> mayAsk, Done done);
    // Drops the interest in every answer still to come; a temporary file not yet
    // named is closed and removed without waiting for the answer.
    ~SftpFileSend();
    SftpFileSend(const SftpFileSend&) = delete;
    SftpFileSend& operator=(const SftpFileSend&) = delete;

    // Looks at the local file and opens the temporary one.
    void start();
    // Sends the writes the file and the line have room for (the owner calls it
    // when room on the line freed up).
    void askMore();
    // Abort: ends the file as Aborted once its temporary file is removed. Once
    // the rename has gone out, the file ends as the rename answers.
    void cancel();
    bool isDone() const { return done_ == nullptr; }
    // The temporary file's path (empty before start()).
    const QByteArray& temporary() const { return temporary_; }

private:
    enum class Stage { Opening, Writing, Closing, Renaming, Removing };

    SftpClient::RequestId track(SftpClient::RequestId id);
    void forget(SftpClient::RequestId id);
    void opened(SftpClient::Answer answer);
    void looked(const SftpClient::Answer& answer);
    void written(uint32_t length, const SftpClient::Answer& answer);
    void closeFile();
    void closed(const SftpClient::Answer& answer);
    void rename();
    void renamed(const SftpClient::Answer& answer, bool oldRemoved);
    // Ends the file as failed: the temporary file goes first.
    void fail(sftpline::Outcome outcome);
    void removeTemporary();
    // What a refused or lost answer means, told as the refusal of `shown`.
    sftpline::Outcome refusal(const SftpClient::Answer& answer, const QString& shown) const;
    // Whether `answer` ends the file (the line gone, or a refusal, told as the
    // refusal of `shown`): then fail() has been called.
    bool failed(const SftpClient::Answer& answer, const QString& shown);
    void finish();

    SftpClient& client_;
    Order order_;
    std::function<void(uint64_t)> sent_;
    std::function<bool()> mayAsk_;
    Done done_;
    Result result_;
    Stage stage_ = Stage::Opening;
    QByteArray temporary_;
    QByteArray handle_;  // open while not empty
    bool created_ = false;  // the temporary file may exist
    bool failing_ = false;
    bool cancelled_ = false;
    uint64_t size_ = 0;      // the local file's, at start
    int64_t mtimeNs_ = 0;    // the local file's modification time, at start
    sftpwire::Attributes times_;
    uint64_t next_ = 0;      // the first byte not yet sent
    uint64_t sending_ = 0;   // bytes of writes on their way
    size_t writes_ = 0;      // writes on their way
    size_t closing_ = 0;     // of fsync, FSETSTAT and CLOSE, those still to answer
    bool looking_ = false;   // the LSTAT of the final name is still to answer
    QString leftWhy_;        // why the temporary file could not be removed
    std::vector<SftpClient::RequestId> asked_;  // every request whose answer is to come
};
