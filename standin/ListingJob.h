// One listing sent to the client in slices on the event loop, so that the
// server answers every client's calls (Abort, GetInfo, other objects) between
// two slices, however large the folder.
//
// The folder is read as it is sent, in its own order (the client puts folders
// first itself): nothing of it is held but the entry at hand. A slice ends after
// SliceEntries entries or SliceBudgetMs of work, whichever comes first, and goes
// out as one batch when the client asked for batches, else as one message per
// entry (ClientLink::askEntries). Its answer (that of the batch, or of its last
// entry) is awaited: at most WindowSlices slices
// are on their way to the client at once, so a client that reads slowly slows
// the listing down instead of filling the server's (and the bus's) memory. And
// at most UnreadSlices of them wait to be read by the bus: every answer of this
// server to anyone queues behind them, so they are kept few.
// Deleting the job ends the listing where it stands; the runner does so on Abort.
#pragma once

#include <memory>

#include <QLocale>
#include <QObject>
#include <QTimer>

#include "EntryLine.h"

class ClientLink;

class ListingJob : public QObject {
    Q_OBJECT
public:
    // `listable` says which names the listing may show; the others are left out
    // and counted, with what the reader passed over, in leftOut().
    ListingJob(std::unique_ptr<EntryLine::FolderReader> reader, bool (*listable)(const QString& name),
               const ClientLink& link, const QLocale& locale, QObject* parent = nullptr);

    // Begins on the event loop; ends with finished(0), exactly once, unless destroyed first.
    void start();

    static constexpr int SliceEntries = 256;
    static constexpr int SliceBudgetMs = 3;
    static constexpr int WindowSlices = 64;
    static constexpr int UnreadSlices = 1;

signals:
    // Before finished(), when the listing has come to its end: what it left out (maybe nothing).
    void leftOut(const LeftOut::Record& record);
    void finished(qint32 code, const QString& text);

private:
    void sendSlice();
    void sliceAnswered();
    void sliceRead();
    void sendNextWhenDue();

    std::unique_ptr<EntryLine::FolderReader> reader_;
    bool (*listable_)(const QString& name);
    const ClientLink& link_;
    EntryLine::Formatter formatter_;
    QTimer next_;
    int slicesOnTheWay_ = 0;
    int slicesUnread_ = 0;
    LeftOut::Record leftOut_;
    bool done_ = false;
};
