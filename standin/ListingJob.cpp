#include "ListingJob.h"

#include <QElapsedTimer>

#include "ClientLink.h"
#include "ServerTexts.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;

ListingJob::ListingJob(std::unique_ptr<EntryLine::FolderReader> reader, bool (*listable)(const QString& name),
                       const ClientLink& link, const QLocale& locale, QObject* parent)
    : QObject(parent), reader_(std::move(reader)), listable_(listable), link_(link), formatter_(locale) {
    next_.setSingleShot(true);
    next_.setInterval(0);
    connect(&next_, &QTimer::timeout, this, &ListingJob::sendSlice);
}

void ListingJob::start() { next_.start(); }

void ListingJob::sendSlice() {
    QElapsedTimer spent;
    spent.start();
    EntryLine::Entry entry;
    QList<EntryMessage> slice;
    slice.reserve(SliceEntries);
    bool more = true;
    while (slice.size() < SliceEntries && !spent.hasExpired(SliceBudgetMs)) {
        more = reader_->next(entry);
        if (!more) break;
        // A line ends its name at the first TAB and itself at a line break; a
        // name the line cannot carry, or that the client could not ask for,
        // would reach it as another file: such names stay out of the listing.
        if (!listable_(entry.name)) {
            if (leftOutNames_.size() < LeftOutShown) leftOutNames_ << entry.name;
            ++leftOutCount_;
            continue;
        }
        slice.append({entry.isDir ? Z::Message::DirectoryEntry : Z::Message::FileEntry, formatter_.Format(entry)});
    }
    if (!more) {
        // The completion follows on the heels of the last slice: nothing to wait for.
        link_.postEntries(slice);
        done_ = true;
        if (leftOutCount_ > 0) emit leftOut(leftOutNames_, leftOutCount_);
        emit finished(0, QString());
        return;
    }
    if (!slice.isEmpty()) {
        // Its answer says the client has taken the slice.
        ++slicesOnTheWay_;
        link_.askEntries(slice, this, [this](bool) { sliceAnswered(); });
        ++slicesUnread_;
        link_.whenBusHasRead(this, [this] { sliceRead(); });
    }
    sendNextWhenDue();
}

void ListingJob::sliceAnswered() {
    --slicesOnTheWay_;
    sendNextWhenDue();
}

void ListingJob::sliceRead() {
    --slicesUnread_;
    sendNextWhenDue();
}

void ListingJob::sendNextWhenDue() {
    if (!done_ && slicesOnTheWay_ < WindowSlices && slicesUnread_ < UnreadSlices && !next_.isActive()) next_.start();
}

QString ListingJob::LeftOutLine(const QStringList& names, int count) {
    QStringList quoted;
    for (const QString& name : names) quoted << ServerTexts::Quoted(name);
    if (count > names.size()) quoted << QStringLiteral("und %1 weitere").arg(ServerTexts::Number(count - names.size()));
    return QStringLiteral("Nicht aufgeführt, da die Zeile eines Verzeichnisses diesen Namen nicht tragen "
                          "kann oder er sich nicht kopieren ließe: %1")
        .arg(quoted.join(QStringLiteral(", ")));
}
