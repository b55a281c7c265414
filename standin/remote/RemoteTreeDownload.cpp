/*
 * Downloads the files a request names, and, with a walk, the trees below the folders it names,
 * from the machine into local temporary files on the line's thread. run loops: it takes removals
 * from the inbox, starts folder reads and file jobs within fixed bounds, pumps the client for
 * answers and frees what has ended. It stops once reading is done and, for a Move, every removal
 * has been carried out. Named paths go through namesFolder, which looks each folder of a name up
 * once and queues what waits on it; listings fill ready_ and folders_, and links are resolved
 * through RemoteLookup. Each file is opened, fetched into its temporary, checked against its size
 * and time at open and handed to the sink; results reach the sink only through toEventLoop, and
 * removals reach this thread only through the Inbox.
 */
#include "remote/RemoteTreeDownload.h"

#include <algorithm>
#include <chrono>

#include <QPointer>

#include "FileNames.h"
#include "LocalFileErrors.h"
#include "ServerTexts.h"
#include "remote/SftpTexts.h"

using namespace sftpline;

namespace {

// Paths are put together in the current folder's notation: `separator` is its "\\" or "/".
QString Below(const QString& folder, const QString& name, QChar separator) {
    // No separator is doubled where the folder already ends with one: "C:\" and "a" give "C:\a";
    // "C:\x" and "a" give "C:\x\a".
    return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

// A told path is relative to the current folder, so at its top level it is the name alone.
QString Told(const QString& folder, const QString& name, QChar separator) {
    return folder.isEmpty() ? name : folder + separator + name;
}

// The folder of a path as PutFiles tells it ("" for a name of the current folder).
QString ToldFolder(const QString& told, QChar separator) {
    // "a\b\c.txt" gives "a\b"; "c.txt" gives "".
    const qsizetype last = told.lastIndexOf(separator);
    return last < 0 ? QString() : told.left(last);
}

}  // namespace

// The Inbox is shared between threads: each change is made under `mutex_` and then wakes a waiting
// take.
void RemoteTreeDownload::Inbox::post(Removal removal) {
    {
        std::lock_guard lock(mutex_);
        removals_.push_back(std::move(removal));
    }
    came_.notify_all();
}

void RemoteTreeDownload::Inbox::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    came_.notify_all();
}

void RemoteTreeDownload::Inbox::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    came_.notify_all();
}

bool RemoteTreeDownload::Inbox::released() {
    std::lock_guard lock(mutex_);
    return released_;
}

// A take with 0 ms does not wait. With more, it waits until removals, a release or a wake come, or
// the time runs out. In both cases it clears a wake and hands over all removals at once;
// `released_` stays set once set.
std::deque<RemoteTreeDownload::Removal> RemoteTreeDownload::Inbox::take(int ms) {
    std::unique_lock lock(mutex_);
    if (ms > 0)
        came_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !removals_.empty() || released_ || woken_; });
    woken_ = false;
    return std::exchange(removals_, {});
}

RemoteTreeDownload::RemoteTreeDownload(SftpClient& client, const QString& hostText,
                                       const RemotePaths::Walked& current, TreeSource::Order order,
                                       TreeSource::Sink sink, std::shared_ptr<Inbox> inbox, Link link)
    : client_(client),
      lookup_(client, hostText, current.place.own()),
      hostText_(hostText),
      root_(current.root),
      current_(current.place),
      order_(std::move(order)),
      sink_(std::move(sink)),
      inbox_(std::move(inbox)),
      link_(std::move(link)) {
    // The empty parts list stands for the current folder, settled from the start with the walk's
    // outcome; namesFolder's recursion up the parents ends on it.
    NamesFolder& here = namesFolders_[QStringList()];
    here.settled = true;
    here.outcome = current.outcome;
    here.path = current.path;
    here.place.shown = current.place.text();
    leftOut_.setSeparator(current_.separator());
    // The walk's chain, drive root first, becomes a list whose head is the current folder, each
    // element pointing to the one above.
    for (const QByteArray& folder : current.chain) here.chain = std::make_shared<const Chain>(Chain{here.chain, folder});
}

RemoteTreeDownload::~RemoteTreeDownload() { dropAll(); }

void RemoteTreeDownload::dropAll() {
    // Nothing on its way is wanted any more; the answers are passed over as they
    // come, and the handles they bring are closed.
    client_.abandonAll();
    // Handles are closed without waiting for the answers; the lists are emptied after, so no job
    // or reader outlives the drop.
    for (const auto& reader : readers_)
        if (!reader->handle.isEmpty()) client_.close(reader->handle, nullptr);
    for (const auto& job : jobs_) {
        job->fetch.reset();
        if (!job->handle.isEmpty()) client_.close(job->handle, nullptr);
    }
    readers_.clear();
    jobs_.clear();
}

bool RemoteTreeDownload::Encloses(const ChainPtr& chain, const QByteArray& target) {
    // Goes from the deepest folder upward; true when `target` is one of them or lies above one, so
    // that entering it would lead back without end.
    for (const Chain* at = chain.get(); at; at = at->up.get())
        if (RemoteLookup::Inside(target, at->path)) return true;
    return false;
}

void RemoteTreeDownload::run() {
    const auto drain = [this] {
        // Answers still on their way are read, so that the line serves the next
        // request; a line that has stopped answering is broken by its watch.
        dropAll();
        while (client_.inFlight() > 0 && !client_.isDead())
            if (client_.pump(PumpMs) > 0) link_.answered();
    };
    for (;;) {
        // After a lost line nothing is drained: lose has already told the link.
        if (lost_) return;
        if (link_.cancelled()) return drain();
        // The shared flag is read on each pass; stopStarting acts only the first time.
        if (order_.shared->stopStarting.load()) stopStarting();
        for (Removal& removal : inbox_->take(0)) remove(std::move(removal));
        startWork();
        // `ended_` makes the left-out record and the end be sent once, the record before the end.
        if (!ended_ && readingDone()) {
            ended_ = true;
            if (!leftOut_.isEmpty()) toEventLoop([sink = sink_, record = leftOut_] { sink.leftOut(record); });
            toEventLoop([sink = sink_] { sink.ended(); });
        }
        // A Move keeps the line until the request has had every original removed.
        if (ended_ && removals_ == 0 && (!order_.move || inbox_->released())) {
            // A removal posted just before the release would be missed otherwise: this last take
            // picks it up, and the loop ends only when it brought none.
            for (Removal& removal : inbox_->take(0)) remove(std::move(removal));
            if (removals_ == 0) return drain();
        }
        // With requests out, the pump waits up to PumpMs; any answer counts as a sign of life on
        // the link.
        if (client_.inFlight() > 0) {
            if (client_.pump(PumpMs) > 0) link_.answered();
        } else if (!canStart()) {
            // Waiting for the request (its gate, its removals) is no silence of the line.
            for (Removal& removal : inbox_->take(PumpMs)) remove(std::move(removal));
            link_.answered();
        }
        freeFinished();
        // Room on the line may have come free for the reads of others.
        for (const auto& job : jobs_)
            if (job->fetch && !job->fetch->isDone()) job->fetch->askMore();
    }
}

// Decides whether run may sleep on the inbox: there is something to start and nothing blocks
// starting; a waiting folder counts only while there is room for another reader.
bool RemoteTreeDownload::canStart() const {
    if (stopped_ || lost_ || !order_.shared->open.load() || link_.backedUp() || jobs_.size() >= FilesAtOnce)
        return false;
    return nextName_ < order_.names.size() || !ready_.empty() ||
           (!folders_.empty() && readers_.size() < FolderReadsAtOnce);
}

void RemoteTreeDownload::stopStarting() {
    if (stopped_) return;
    // Queued entries and folders, and names not yet begun, are dropped, and open listings are
    // closed; jobs already running go on to their end.
    stopped_ = true;
    ready_.clear();
    folders_.clear();
    nextName_ = order_.names.size();
    for (const auto& reader : readers_) {
        if (!reader->handle.isEmpty()) client_.close(reader->handle, nullptr);
        reader->handle.clear();
        reader->done = true;
    }
}

bool RemoteTreeDownload::readingDone() const {
    return nextName_ >= order_.names.size() && ready_.empty() && folders_.empty() && readers_.empty() &&
           jobs_.empty();
}

void RemoteTreeDownload::freeFinished() {
    jobs_.remove_if([](const std::unique_ptr<Job>& job) { return job->finished; });
    // A reader still awaiting an answer stays, because that answer's callback holds a pointer to
    // it.
    readers_.remove_if([](const std::unique_ptr<Reader>& reader) { return reader->done && !reader->asking; });
}

void RemoteTreeDownload::startWork() {
    if (stopped_ || lost_) return;
    // folders_ is taken from the back, so the folder found last is read first; the bound on ready_
    // keeps listings from running far ahead of downloads.
    while (readers_.size() < FolderReadsAtOnce && !folders_.empty() && ready_.size() < ReadyAtMost) {
        Folder folder = std::move(folders_.back());
        folders_.pop_back();
        openFolder(std::move(folder));
    }
    for (const auto& reader : readers_)
        if (!reader->asking && !reader->done && ready_.size() < ReadyAtMost) readFolder(reader.get());
    // Entries already listed go before names not yet begun; the byte bound keeps new files from
    // starting while the line is full.
    while (!stopped_ && !lost_ && order_.shared->open.load() && !link_.backedUp() && jobs_.size() < FilesAtOnce &&
           client_.bytesInFlight() < BytesAtOnce) {
        if (!ready_.empty()) {
            Entry entry = std::move(ready_.front());
            ready_.pop_front();
            startEntry(std::move(entry));
        } else if (nextName_ < order_.names.size()) {
            startName(order_.names.at(nextName_++));
        } else {
            break;
        }
    }
}

// A folder path of names is looked up once, and a second name in the same folder gets the same
// entry. A new entry first makes sure of its parent, recursively up to the current folder, which
// is present from the constructor on. Its own lookup runs now if the parent is settled, else when
// the parent settles.
RemoteTreeDownload::NamesFolder& RemoteTreeDownload::namesFolder(const QStringList& parts) {
    if (const auto known = namesFolders_.find(parts); known != namesFolders_.end()) return known->second;
    NamesFolder& folder = namesFolders_[parts];
    const QStringList above = parts.first(parts.size() - 1);
    NamesFolder& parent = namesFolder(above);
    // The lambda keeps the parts, not references, and finds both entries again by them when it
    // runs, which may be long after, from the parent's waiting list.
    const auto lookUp = [this, parts, above] {
        NamesFolder& parent = namesFolders_[above];
        NamesFolder& folder = namesFolders_[parts];
        // Set before the lookup so that a failure names the folder as the request spelled it.
        folder.place.shown = Below(parent.place.shown, parts.last(), current_.separator());
        // A parent that failed hands its outcome on, with no request sent.
        if (parent.outcome.code || parent.outcome.lost) {
            folder.outcome = parent.outcome;
            return settle(folder);
        }
        lookup_.lookUp(root_, parent.path, parts.last(), folder.place.shown, [this, parts, above](RemoteLookup::Found found) {
            NamesFolder& parent = namesFolders_[above];
            NamesFolder& folder = namesFolders_[parts];
            folder.outcome = found.outcome;
            // An entry that is found but is not a folder is NotFound for a path that goes through
            // it.
            if (!found.outcome.code && !found.outcome.lost && !found.attributes.isDirectory())
                folder.outcome = {NotFound, QString(), false};
            if (!folder.outcome.code && !folder.outcome.lost) {
                folder.path = found.path;
                // `told` keeps the request's spelling; `local` and `shown` take the machine's.
                folder.place.told = Told(parent.place.told, parts.last(), current_.separator());
                folder.place.local = parent.place.local + QStringList{found.spelled};
                folder.place.shown = Below(parent.place.shown, found.spelled, current_.separator());
                folder.chain = std::make_shared<const Chain>(Chain{parent.chain, found.path});
            }
            settle(folder);
        });
    };
    if (parent.settled)
        lookUp();
    else
        parent.waiting.push_back(lookUp);
    return folder;
}

void RemoteTreeDownload::settle(NamesFolder& folder) {
    // `settled` is set before the waiting calls run, so that anything asking for this folder
    // meanwhile goes on at once; the list is moved out first, and each call runs once.
    folder.settled = true;
    const std::vector<std::function<void()>> waiting = std::exchange(folder.waiting, {});
    for (const auto& go : waiting) go();
}

void RemoteTreeDownload::startName(const QString& name) {
    QStringList parts =
        FileNames::Parts(name, current_.own() ? FileNames::Notation::Machine : FileNames::Notation::Station);
    const QString fileName = parts.takeLast();
    auto owned = std::make_unique<Job>();
    Job* job = owned.get();
    job->place.told = name;
    // The job is in jobs_ before its lookup, so that readingDone stays false while it waits on its
    // folder.
    jobs_.push_back(std::move(owned));
    NamesFolder& folder = namesFolder(parts);
    const auto go = [this, job, parts, fileName] {
        const NamesFolder& folder = namesFolders_[parts];
        job->place.shown = Below(folder.place.shown, fileName, current_.separator());
        // A lost line stops the whole download; a failed folder fails this job alone.
        if (folder.outcome.lost) return lose(folder.outcome.text);
        if (folder.outcome.code) return fail(job, folder.outcome.code, folder.outcome.text);
        lookup_.lookUp(root_, folder.path, fileName, job->place.shown, [this, job, parts](RemoteLookup::Found found) {
            lookedUp(job, std::move(found), namesFolders_[parts]);
        });
    };
    if (folder.settled)
        go();
    else
        folder.waiting.push_back(go);
}

void RemoteTreeDownload::lookedUp(Job* job, RemoteLookup::Found found, const NamesFolder& folder) {
    if (found.outcome.lost) return lose(found.outcome.text);
    if (found.outcome.code) return fail(job, found.outcome.code, found.outcome.text);
    job->place.shown = Below(folder.place.shown, found.spelled, current_.separator());
    job->place.local = folder.place.local + QStringList{found.spelled};
    if (found.attributes.isDirectory()) {
        // Without a walk a named folder is NotFound; so is one that holds a folder of the current
        // chain, which would lead back without end.
        if (!order_.walk) return fail(job, NotFound, QString());
        if (Encloses(folder.chain, found.path)) return fail(job, NotFound, QString());
        // A folder, not a file: its files count instead, as they are found.
        --order_.shared->filesKnown;
        folders_.push_back({job->place, found.path, std::make_shared<const Chain>(Chain{folder.chain, found.path})});
        return finish(job);
    }
    if (!found.attributes.isRegular())
        return fail(job, OpenFailed, LocalFileErrors::Text(OpenFailed, job->place.shown, LocalFileErrors::NotRegularReason()));
    // `path` may be a link's target; `named` stays the entry in its folder, which a Move removes.
    job->path = found.path;
    job->named = found.named;
    job->listed = std::move(found.attributes);
    if (job->listed.flags & sftpwire::Attributes::HasSize) order_.shared->bytesKnown += ShownSize(job->listed.size);
    open(job);
}

void RemoteTreeDownload::startEntry(Entry entry) {
    auto owned = std::make_unique<Job>();
    Job* job = owned.get();
    job->place = std::move(entry.place);
    job->path = job->named = entry.path;
    jobs_.push_back(std::move(owned));
    // A listed entry that is no link is opened with the attributes it was listed with; a link is
    // first resolved within the drive.
    if (!entry.attributes.isLink()) {
        job->listed = std::move(entry.attributes);
        return open(job);
    }
    RemoteLookup::Found link;
    link.path = link.named = entry.path;
    link.attributes = std::move(entry.attributes);
    lookup_.through(root_, std::move(link), job->place.shown,
                    [this, job, chain = entry.chain, raw = entry.raw,
                     in = ToldFolder(job->place.told, current_.separator())](RemoteLookup::Found found) {
                        if (found.outcome.lost) return lose(found.outcome.text);
                        // What a listing leaves out, a walk leaves out too.
                        if (found.leftOut) {
                            leftOut_.add(in, raw, *found.leftOut);
                            return finish(job);
                        }
                        if (found.outcome.code) return fail(job, found.outcome.code, found.outcome.text);
                        if (found.attributes.isDirectory()) {
                            if (Encloses(chain, found.path)) {
                                leftOut_.add(in, raw, LeftOut::Reason::LinkCircle);
                                return finish(job);
                            }
                            folders_.push_back(
                                {job->place, found.path, std::make_shared<const Chain>(Chain{chain, found.path})});
                            return finish(job);
                        }
                        if (!found.attributes.isRegular()) {
                            leftOut_.add(in, raw, LeftOut::Reason::NotRegular);
                            return finish(job);
                        }
                        // A link was not counted when listed; it counts once it turns out to lead
                        // to a regular file.
                        ++order_.shared->filesKnown;
                        if (found.attributes.flags & sftpwire::Attributes::HasSize)
                            order_.shared->bytesKnown += ShownSize(found.attributes.size);
                        job->path = found.path;
                        job->listed = std::move(found.attributes);
                        open(job);
                    });
}

void RemoteTreeDownload::open(Job* job) {
    client_.open(job->path, sftpwire::OpenRead, sftpwire::Attributes(),
                 [this, job](SftpClient::Answer answer) { opened(job, std::move(answer)); });
}

void RemoteTreeDownload::opened(Job* job, SftpClient::Answer answer) {
    if (!answer.ok()) {
        const Outcome failure = lookup_.Failure(answer, job->place.shown);
        if (failure.lost) return lose(failure.text);
        return fail(job, failure.code, failure.text);
    }
    job->handle = answer.handle;
    LocalTree::Failure failure;
    job->temporary = order_.local->openTemporary(job->place.local, &failure);
    if (!job->temporary) return fail(job, failure.code, failure.text);
    const uint64_t listed = job->listed.flags & sftpwire::Attributes::HasSize ? job->listed.size : 0;
    auto shared = order_.shared;
    // Progress adds to the shared byte count; the fetch asks for more only while fewer than
    // BytesAtOnce bytes are on the line; its end comes to fetched.
    job->fetch = std::make_unique<SftpFileFetch>(
        client_, job->handle, job->temporary->fd(), listed, [shared](uint64_t length) { shared->bytesDone += length; },
        [this] { return client_.bytesInFlight() < BytesAtOnce; },
        [this, job](const SftpFileFetch::Result& result) { fetched(job, result); });
    job->fetch->start();
}

void RemoteTreeDownload::fetched(Job* job, const SftpFileFetch::Result& result) {
    const QString& shown = job->place.shown;
    // A file that changed while it was read fails, with its size at open as the size shown.
    const auto changed = [&](uint64_t now, uint64_t then) {
        fail(job, TransferFailed, LocalFileErrors::Text(TransferFailed, shown, LocalFileErrors::ChangedReason(now, then)),
             ShownSize(then));
    };
    switch (result.end) {
        case SftpFileFetch::Result::Lost:
            return lose(SftpTexts::Lost(hostText_, result.lost));
        case SftpFileFetch::Result::Refused:
            return fail(job, TransferFailed,
                        QStringLiteral("%1 %2: %3")
                            .arg(ServerTexts::FailureText(TransferFailed), shown, QString::fromUtf8(result.message)));
        case SftpFileFetch::Result::WriteFailed:
            return fail(job, DiskError,
                        LocalFileErrors::Text(DiskError, job->temporary->shown(), result.writeError,
                                              LocalFileErrors::Access::Write));
        case SftpFileFetch::Result::Complete:
        case SftpFileFetch::Result::Changed:
            break;
    }
    // The size and time at open: the FSTAT's, else those the file was listed with.
    const sftpwire::Attributes& opened =
        result.opened.flags & sftpwire::Attributes::HasSize ? result.opened : job->listed;
    // With neither the FSTAT nor the listing giving a size, the file cannot be checked and fails.
    if (!(opened.flags & sftpwire::Attributes::HasSize))
        return fail(job, TransferFailed,
                    LocalFileErrors::Text(TransferFailed, shown,
                                          QStringLiteral("die Gegenstelle nennt die Größe der Datei nicht")));
    const bool endKnown = result.ended.flags & sftpwire::Attributes::HasSize;
    // Opened at 100 bytes and ended at 120 gives changed(120, 100); the same size with another
    // mtime counts as changed too.
    if (result.end == SftpFileFetch::Result::Changed) return changed(endKnown ? result.ended.size : result.length, opened.size);
    if (!endKnown) return changed(result.length, opened.size);
    if (result.ended.size != opened.size || result.ended.mtime != opened.mtime) return changed(result.ended.size, opened.size);
    // A file that holds more than it was listed with shows it in the totals.
    if (result.length > opened.size) order_.shared->bytesKnown += ShownSize(result.length - opened.size);
    client_.close(job->handle, nullptr);
    job->handle.clear();
    // 07777 keeps the permission bits with setuid, setgid and sticky; -1 when neither the open nor
    // the listing gave them.
    const int permissions = opened.flags & sftpwire::Attributes::HasPermissions ? int(opened.permissions & 07777)
                            : job->listed.flags & sftpwire::Attributes::HasPermissions
                                ? int(job->listed.permissions & 07777)
                                : -1;
    // Times are whole seconds; without them finish gets nullptr in their place.
    const timespec times[2] = {{static_cast<time_t>(opened.atime), 0}, {static_cast<time_t>(opened.mtime), 0}};
    const bool timed = opened.flags & sftpwire::Attributes::HasTimes;
    if (const LocalTree::Failure failure = job->temporary->finish(permissions, timed ? times : nullptr))
        return fail(job, failure.code, failure.text, ShownSize(result.length));
    TreeSource::Written written;
    written.path = job->place.told;
    written.size = ShownSize(result.length);
    written.temporary = std::move(job->temporary);
    // removeOriginal only posts to the shared inbox, so the removal runs on the line's thread; it
    // carries the size and modification time at open so remove can tell whether the file is still
    // the one read. The QPointer drops the answer once `context` is gone.
    if (order_.move) {
        written.removeOriginal = [inbox = inbox_, named = job->named, shown, size = opened.size, modified = opened.mtime](
                                     QObject* context, FileSource::Done done) {
            const QPointer<QObject> guard(context);
            inbox->post({named, shown, size, modified, [guard, done](qint32 code, const QString& text) {
                             if (guard) done(code, text);
                         }});
        };
    }
    toEventLoop([sink = sink_, written] { sink.written(written); });
    // The temporary was moved into `written`, so finish finds it empty.
    finish(job);
}

void RemoteTreeDownload::openFolder(Folder folder) {
    auto owned = std::make_unique<Reader>();
    Reader* reader = owned.get();
    reader->folder = std::move(folder);
    readers_.push_back(std::move(owned));
    client_.opendir(reader->folder.path, [this, reader](SftpClient::Answer answer) {
        reader->asking = false;
        // A reader stopped meanwhile has nothing to read; a handle that came anyway is closed.
        if (reader->done) {
            if (answer.ok()) client_.close(answer.handle, nullptr);
            return;
        }
        if (!answer.ok()) {
            const Outcome failure = lookup_.Failure(answer, reader->folder.place.shown);
            if (failure.lost) return lose(failure.text);
            reader->done = true;
            return failed(reader->folder.place.told, failure.code, failure.text);
        }
        reader->handle = answer.handle;
        // Made also when it stays empty.
        if (const LocalTree::Failure made = order_.local->makeFolder(reader->folder.place.local)) {
            failed(reader->folder.place.told, made.code, made.text);
            return endFolder(reader);
        }
    });
}

void RemoteTreeDownload::readFolder(Reader* reader) {
    reader->asking = true;
    client_.readdir(reader->handle, [this, reader](SftpClient::Answer answer) {
        reader->asking = false;
        // A stopped reader's handle was closed by stopStarting; its answer is dropped.
        if (reader->done) return;
        if (answer.lost) return lose(SftpTexts::Lost(hostText_, answer.failure));
        if (!answer.ok()) {
            // Eof ends the listing quietly; any other refusal is reported against the folder, as
            // TransferFailed when it maps to no code.
            if (answer.status != sftpwire::Eof) {
                const Outcome failure = lookup_.Failure(answer, reader->folder.place.shown);
                failed(reader->folder.place.told, failure.code ? failure.code : TransferFailed, failure.text);
            }
            return endFolder(reader);
        }
        // Each slice counts as a sign of life during a long listing.
        link_.answered();
        takeEntries(reader, answer.names);
    });
}

void RemoteTreeDownload::takeEntries(Reader* reader, std::vector<sftpwire::NameEntry>& entries) {
    const Folder& folder = reader->folder;
    for (sftpwire::NameEntry& entry : entries) {
        const QByteArray& raw = entry.name;
        if (raw == "." || raw == "..") continue;
        // The bound counts entries across all slices of one folder; past it the folder is reported
        // and its listing ends, keeping what was taken before.
        if (++reader->read > MaxListingEntries) {
            failed(folder.place.told, TransferFailed,
                   QStringLiteral("%1: der Ordner %2 hat mehr als %3 Einträge")
                       .arg(ServerTexts::FailureText(TransferFailed), folder.place.shown,
                            ServerTexts::Number(MaxListingEntries)));
            return endFolder(reader);
        }
        // A name that would come back as another one is left out, so is one the
        // station cannot name (a NUL byte among them: it is never cut).
        if (!Nameable(raw)) {
            leftOut_.add(folder.place.told, raw, LeftOut::Reason::NotUtf8);
            continue;
        }
        const QString name = QString::fromUtf8(raw);
        if (!Station::IsListableIn(current_, name)) {
            leftOut_.add(folder.place.told, raw, LeftOut::ReasonFor(name));
            continue;
        }
        const QChar separator = current_.separator();
        Entry found{{Told(folder.place.told, name, separator), Below(folder.place.shown, name, separator),
                     folder.place.local + QStringList{name}},
                    Child(folder.path, raw), std::move(entry.attributes), folder.chain, raw};
        // The length checked is that of the shown path, in the current notation.
        if (found.place.shown.size() > Station::MaxPathLength) {
            leftOut_.add(folder.place.told, raw, LeftOut::Reason::TooLong);
            continue;
        }
        // A folder's path is a child of the listed folder's, so it can be neither in nor above the
        // chain, and it needs no Encloses check.
        if (found.attributes.isDirectory()) {
            folders_.push_back({std::move(found.place), found.path,
                                std::make_shared<const Chain>(Chain{folder.chain, found.path})});
        } else if (found.attributes.isRegular()) {
            ++order_.shared->filesKnown;
            if (found.attributes.flags & sftpwire::Attributes::HasSize)
                order_.shared->bytesKnown += ShownSize(found.attributes.size);
            ready_.push_back(std::move(found));
        } else if (found.attributes.isLink()) {
            ready_.push_back(std::move(found));
        } else {
            leftOut_.add(folder.place.told, raw, LeftOut::Reason::NotRegular);
        }
    }
}

void RemoteTreeDownload::endFolder(Reader* reader) {
    if (!reader->handle.isEmpty()) client_.close(reader->handle, nullptr);
    reader->handle.clear();
    reader->done = true;
}

void RemoteTreeDownload::remove(Removal removal) {
    ++removals_;
    // Only while the name still leads to the file that was read: not to another
    // one put there since. One gone already counts as removed.
    auto shared = std::make_shared<Removal>(std::move(removal));
    // Each end lowers removals_ and answers on the event loop; run keeps the line until removals_
    // is back at 0.
    const auto done = [this, shared](qint32 code, const QString& text) {
        --removals_;
        toEventLoop([done = shared->done, code, text] { done(code, text); });
    };
    // stat follows a link, so for a link entry the size and time of its target are compared, as
    // they were read; the remove then takes the entry `named` itself.
    client_.stat(shared->named, [this, shared, done](SftpClient::Answer answer) {
        if (answer.lost) return lose(SftpTexts::Lost(hostText_, answer.failure));
        // A file that is gone, or whose size or time differs from those at open, is left alone and
        // answered with 0.
        if (!answer.ok() || answer.attributes.size != shared->size || answer.attributes.mtime != shared->modified)
            return done(0, QString());
        client_.remove(shared->named, [this, shared, done](SftpClient::Answer removed) {
            if (removed.lost) return lose(SftpTexts::Lost(hostText_, removed.failure));
            // NoSuchFile means the file went meanwhile; it counts as removed.
            if (removed.ok() || removed.status == sftpwire::NoSuchFile) return done(0, QString());
            done(AccessDenied, QStringLiteral("%1 %2 (%3)")
                                   .arg(ServerTexts::FailureText(AccessDenied), shared->shown,
                                        QString::fromUtf8(removed.message)));
        });
    });
}

void RemoteTreeDownload::fail(Job* job, qint32 code, const QString& text, qint64 size) {
    // A text left empty gets the failure's text and the shown path; failed fills in the told path
    // when the shown one is empty too.
    failed(job->place.told, code, text.isEmpty() && !job->place.shown.isEmpty()
                                      ? QStringLiteral("%1 %2").arg(ServerTexts::FailureText(code), job->place.shown)
                                      : text,
           size);
    finish(job);
}

void RemoteTreeDownload::failed(const QString& told, qint32 code, const QString& text, qint64 size) {
    const QString said = text.isEmpty() ? QStringLiteral("%1 %2").arg(ServerTexts::FailureText(code), told) : text;
    toEventLoop([sink = sink_, told, code, said, size] { sink.failed(told, code, said, size); });
}

void RemoteTreeDownload::finish(Job* job) {
    job->finished = true;
    // Its requests' answers are passed over; a handle still open is closed. A
    // fetch that has ended goes after the answer that ended it.
    if (job->fetch && !job->fetch->isDone()) job->fetch.reset();
    // An open handle is closed without waiting, and the temporary is let go, so nothing of the job
    // stays open once it is freed.
    if (!job->handle.isEmpty()) client_.close(job->handle, nullptr);
    job->handle.clear();
    job->temporary.reset();
}

void RemoteTreeDownload::lose(const QString& why) {
    // Only the first loss reaches the link; run returns on its next pass.
    if (lost_) return;
    lost_ = true;
    link_.lost(why);
}

void RemoteTreeDownload::toEventLoop(std::function<void()> call) { link_.toEventLoop(std::move(call)); }
