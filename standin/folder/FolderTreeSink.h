// A folder station's side of an upload of many files: on the event loop, one
// file at a time at the line's rate, each local file (LocalWalk) copied as a
// single upload copies it (FolderFileSource) into a temporary file below the
// station's current folder (LocalTree: folders made where missing, nothing
// entered or written through a link). The files written go into a batch,
// flushed on a thread of the pool once it holds BatchFiles files or BatchBytes
// bytes, or BatchMs after its first, or once the walk has ended: a file alone by
// fdatasync, more by one syncfs, as a download's batches are. Only then are they
// renamed in place, and told. cancel() leaves no file of those not yet told,
// nor a folder made for them alone.
#pragma once

#include <sys/stat.h>

#include <QObject>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

#include "LineTiming.h"
#include "LocalTemporaries.h"
#include "LocalTree.h"
#include "TreeSink.h"

class FolderFileSource;

class FolderTreeSink : public QObject, public TreeSink {
    Q_OBJECT
public:
    // `station`: the station's current folder, opened.
    FolderTreeSink(std::shared_ptr<LocalTree> station, Order order, const LineTiming& timing);
    ~FolderTreeSink() override;

    void start(Sink sink) override;
    void wake() override;
    void cancel() override;

    static constexpr size_t BatchFiles = 1024;
    static constexpr qint64 BatchBytes = 64 * 1024 * 1024;
    static constexpr int BatchMs = 20;
    // Steps of the walk taken in one turn of the event loop at most.
    static constexpr int StepsPerTurn = 64;

private:
    struct Written {
        QString path;
        qint64 size = 0;
        std::shared_ptr<LocalTree::Temporary> temporary;
        LocalWalk::Original original;
    };

    // Goes on with the walk until a file is on the line.
    void next();
    void copy(LocalWalk::Step step);
    void flushBatch();
    // The flush of batch `id` has ended: `errors` by device, errno or 0.
    void flushed(int id, const LocalTemporaries::FlushErrors& errors);
    void finishWhenDone();
    // A step into the station's folder that failed: its folder refusing is the station's refusal.
    void failed(const QString& path, const QStringList& parts, const LocalTree::Failure& failure,
                qint64 size = 0);

    std::shared_ptr<LocalTree> station_;
    Order order_;
    LineTiming timing_;
    Sink sink_;
    QTimer turn_;
    QTimer progress_;
    QTimer batchTimer_;
    std::shared_ptr<FolderFileSource> copying_;
    qint64 bytesBefore_ = 0;  // of the files copied
    std::vector<Written> collecting_;
    qint64 collectingBytes_ = 0;
    std::map<int, std::vector<Written>> flushing_;
    int nextBatch_ = 0;
    bool walkEnded_ = false;
    bool cancelled_ = false;
    bool ended_ = false;
};
