#include "remote/RemoteListingJob.h"

#include "ClientLink.h"
#include "ListingJob.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;

RemoteListingJob::RemoteListingJob(RemoteLine& line, const Station::Place& place, const ClientLink& link,
                                   const QLocale& locale, QObject* parent)
    : QObject(parent), line_(&line), place_(place), link_(link), formatter_(locale) {}

RemoteListingJob::~RemoteListingJob() {
    if (!done_ && line_) line_->cancel();
}

void RemoteListingJob::start() {
    line_->list(place_, [this](RemoteLine::Batch batch) { take(batch); });
}

void RemoteListingJob::take(const RemoteLine::Batch& batch) {
    leftOutCount_ += batch.leftOut;
    // Only names the line can carry and the client could ask for again.
    QStringList lines;
    std::vector<bool> folders;
    for (const EntryLine::Entry& entry : batch.entries) {
        if (!Station::IsListable(entry.name)) {
            if (leftOutNames_.size() < ListingJob::LeftOutShown) leftOutNames_ << entry.name;
            ++leftOutCount_;
            continue;
        }
        lines << formatter_.Format(entry);
        folders.push_back(entry.isDir);
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qint16 message = folders[static_cast<size_t>(i)] ? Z::Message::DirectoryEntry : Z::Message::FileEntry;
        if (i + 1 < lines.size() || batch.last) {
            link_.post(message, 0, lines[i]);
            continue;
        }
        // The batch's last entry: its answer says the client has taken it.
        link_.ask(message, lines[i], this, [this](qint32) {
            if (line_) line_->batchTaken();
        });
    }
    if (!batch.last) {
        if (lines.isEmpty() && line_) line_->batchTaken();
        return;
    }
    done_ = true;
    if (leftOutCount_ > 0) emit leftOut(leftOutNames_, leftOutCount_);
    emit finished(batch.code, batch.text);
}
