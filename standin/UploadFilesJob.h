// One upload of many files (CopyFiles side 5), for every kind of station: the
// station's TreeSink takes the local files (LocalWalk) and puts each on the
// station complete or not at all; this job removes a Move's originals once
// their copies have their final names, tells the client each file's end in
// batches (FileReports.h; paths relative with "/"), the sink held while the
// client lags behind, and ends the request once.
//
// Without going on (flag 4), the first failure stops the start of further
// files; those on the line finish. The request ends with finished(): 0 when
// every file arrived, else the first failure's code and text. A job destroyed
// before (Abort, the client gone) stops the sink, which leaves none of the
// files it had on the line.
#pragma once

#include <QList>
#include <QObject>
#include <QTimer>
#include <memory>

#include "FileReports.h"
#include "LeftOut.h"
#include "TreeSink.h"

class ClientLink;

class UploadFilesJob : public QObject {
    Q_OBJECT
public:
    struct Order {
        std::unique_ptr<TreeSink> sink;
        std::shared_ptr<TreeSink::Shared> shared;
        qint64 names = 0;
        bool move = false;
        bool goOn = false;
    };

    UploadFilesJob(Order order, const ClientLink& link, QObject* parent = nullptr);
    ~UploadFilesJob() override;

    // Begins on the event loop; ends with finished(), exactly once, unless destroyed first.
    void start();
    // GetInfo 0x700: bytes done, bytes known, files ended, files known.
    QList<qlonglong> progress() const;
    bool isTransferring() const { return started_ && !done_; }
    // Ends the request before the job has (Abort, the line lost): tells the
    // files that have ended and are not yet told, then stops at once as if
    // destroyed. Nothing when the job has ended by itself.
    void stop();

signals:
    // Before finished(): what the walk left out, when it left anything out.
    void leftOut(const LeftOut::Record& record);
    void finished(qint32 code, const QString& text);

private:
    void stored(const QString& path, qint64 size, const LocalWalk::Original& original);
    void ended(const QString& path, qint32 code, const QString& text, qint64 size);
    void updateGate();
    void drop();

    Order order_;
    const ClientLink& link_;
    FileReports reports_;
    bool started_ = false;
    bool done_ = false;
};
