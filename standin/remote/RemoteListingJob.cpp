/*
 * Carries one folder listing from the line to the client. Each batch's left-out record is merged,
 * and entries the station cannot list join it. Non-last batches are sent with an answer that calls
 * batchTaken(), freeing a slot of the line's window. The last batch is posted, and then leftOut
 * and finished are emitted. line_ is a QPointer, so a line already destroyed is not touched.
 */
#include "remote/RemoteListingJob.h"

#include "ClientLink.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;

RemoteListingJob::RemoteListingJob(RemoteLine& line, const Station::Place& place, const ClientLink& link,
                                   const QLocale& locale, QObject* parent)
    : QObject(parent), line_(&line), place_(place), link_(link), formatter_(locale) {}

RemoteListingJob::~RemoteListingJob() {
    // Destroyed before the last batch, the job cancels the line's running request.
    if (!done_ && line_) line_->cancel();
}

void RemoteListingJob::start() {
    line_->list(place_, [this](RemoteLine::Batch batch) { take(batch); });
}

void RemoteListingJob::take(const RemoteLine::Batch& batch) {
    leftOut_.merge(batch.leftOut);
    // Only names the line can carry and the client could ask for again.
    QList<EntryMessage> entries;
    entries.reserve(static_cast<qsizetype>(batch.entries.size()));
    for (const EntryLine::Entry& entry : batch.entries) {
        if (!Station::IsListableIn(place_, entry.name)) {
            leftOut_.add(entry.name, LeftOut::ReasonFor(entry.name));
            continue;
        }
        entries.append({entry.isDir ? Z::Message::DirectoryEntry : Z::Message::FileEntry, formatter_.Format(entry)});
    }
    if (!batch.last) {
        // An empty batch is acknowledged at once, so it never holds a window slot.
        if (entries.isEmpty()) {
            if (line_) line_->batchTaken();
            return;
        }
        // Sent as one slice; its answer says the client has taken it.
        link_.askEntries(entries, this, [this](bool) {
            if (line_) line_->batchTaken();
        });
        return;
    }
    link_.postEntries(entries);
    done_ = true;
    emit leftOut(leftOut_);
    emit finished(batch.code, batch.text);
}
