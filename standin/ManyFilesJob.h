// One download of many files (CopyFiles), for every kind of station: the
// station's TreeSource finds and reads the files into temporary files of the
// local tree; this job flushes them together, names them, has a Move's
// originals removed, tells the client each file's end in batches and ends the
// request once.
//
// Flushes: the files written go into a batch, flushed on a thread of the pool
// once it holds BatchFiles files or BatchBytes bytes, or BatchMs after its
// first: a file alone by fdatasync, more by one syncfs for each file system
// they are on, which brings every byte written before it to the disk. One
// batch of the request is flushed at a time; what comes meanwhile is the next
// one, so a slow disk gets fewer, larger batches. Only then are they named: no
// name appears before its bytes are on the disk. A Move's original is removed
// only once its copy is named.
//
// Each file that ends is told to the client in batches (FileReports.h). While
// the client lags behind, or more than MaxUnplaced files wait to be named, the
// source starts no further file, so memory stays flat however many files come.
//
// Without going on (flag 4), the first failure stops the start of further
// files; those on the line finish. The request ends with finished(): 0 when
// every file arrived, else the first failure's code and text. A job destroyed
// before (Abort, the client gone) stops the source, and no file it had on the
// line is left, under its name or a temporary one; folders it made that are
// still empty go too. Files already in place stay: a Move's whose original was
// still being removed is told with the code that ended the request.
#pragma once

#include <sys/stat.h>

#include <QList>
#include <QObject>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

#include "FileReports.h"
#include "LeftOut.h"
#include "LocalTemporaries.h"
#include "TreeSource.h"

class ClientLink;

class ManyFilesJob : public QObject {
    Q_OBJECT
public:
    struct Order {
        std::unique_ptr<TreeSource> source;
        std::shared_ptr<LocalTree> local;
        std::shared_ptr<TreeSource::Shared> shared;
        qint64 names = 0;
        bool move = false;
        bool goOn = false;
    };

    static constexpr size_t BatchFiles = 1024;
    static constexpr qint64 BatchBytes = 64 * 1024 * 1024;
    static constexpr int BatchMs = 20;
    static constexpr int FlushesAtOnce = 1;
    static constexpr size_t MaxUnplaced = 2048;

    ManyFilesJob(Order order, const ClientLink& link, QObject* parent = nullptr);
    ~ManyFilesJob() override;

    // Begins on the event loop; ends with finished(), exactly once, unless destroyed first.
    void start();
    // GetInfo 0x700: bytes done, bytes known, files ended, files known.
    QList<qlonglong> progress() const;
    // Whether files are on the line.
    bool isTransferring() const { return started_ && !sourceEnded_; }
    qint64 filesEnded() const { return reports_.ended(); }
    // Ends the request before the job has (Abort, the line lost), with `code`:
    // tells the client the files that have ended and are not yet told (a Move's
    // file whose copy is in place and whose original's removal has not answered
    // yet ends with that code, and the text says so), then stops at once as if
    // destroyed. Nothing when the job has ended by itself.
    void stop(qint32 code);

signals:
    // Before finished(): what the walk left out, when it left anything out.
    void leftOut(const LeftOut::Record& record);
    void finished(qint32 code, const QString& text);

private:
    struct Batch {
        std::vector<TreeSource::Written> files;
        qint64 bytes = 0;
    };

    void written(TreeSource::Written file);
    void flushBatch();
    // The flush of batch `id` has ended: `errors` by device, errno or 0.
    void flushed(int id, const LocalTemporaries::FlushErrors& errors);
    void place(TreeSource::Written& file, int flushError);
    void ended(const QString& path, qint32 code, const QString& text, qint64 size);
    void updateGate();
    void finishWhenDone();
    // Stops the source and lets go of every file not yet named.
    void drop();

    Order order_;
    const ClientLink& link_;
    Batch collecting_;
    QTimer batchTimer_;
    std::map<int, Batch> flushing_;
    int nextBatch_ = 0;
    size_t unplaced_ = 0;
    // A Move's files in place whose originals are being removed, by number.
    std::map<int, std::pair<QString, qint64>> removing_;
    int nextRemoval_ = 0;
    FileReports reports_;
    LeftOut::Record leftOut_;
    bool started_ = false;
    bool sourceEnded_ = false;
    bool done_ = false;
};
