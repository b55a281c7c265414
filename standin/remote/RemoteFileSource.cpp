#include "remote/RemoteFileSource.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "LocalFileErrors.h"
#include "ServerTexts.h"
#include "remote/LineShared.h"
#include "remote/SftpFileFetch.h"

using namespace sftpline;

namespace {

// The reads of 64 KiB a download keeps on their way (2 MiB, as many bytes as
// OpenSSH's sftp keeps): the round trip is paid once per this many, not once
// per read. Within what the channel's window takes (SftpChannelTransport).
constexpr size_t ReadsAtOnce = 32;

}  // namespace

void RemoteLine::Source::fill(FileDescriptor target, const QString& targetPath, QObject* context, Done done) {
    if (!line_) return;
    auto fd = std::make_shared<FileDescriptor>(std::move(target));
    QPointer<QObject> guard(context);
    line_->enqueue([shared = line_->shared_, place = place_, name = name_, state = state_, fd,
                    targetPath, guard, done = std::move(done)](quint64 serial) {
        const auto finish = [&](qint32 code, const QString& text) {
            fd->reset();
            shared->deliver(serial, [guard, done, code, text] {
                if (guard) done(code, text);
            });
        };
        Outcome outcome = Download(*shared, serial, place, name, fd->get(), targetPath, *state);
        if (outcome.lost) {
            fd->reset();
            return shared->postLost(outcome.text);
        }
        if (shared->cancelled(serial)) return fd->reset();
        finish(outcome.code, outcome.text);
    });
}

void RemoteLine::Source::removeOriginal(QObject* context, Done done) {
    if (!line_) return;
    QPointer<QObject> guard(context);
    line_->enqueue([shared = line_->shared_, state = state_, shown = shownName(), guard,
                    done = std::move(done)](quint64 serial) {
        SftpSession& session = shared->session;
        Outcome outcome;
        // Only while the name still leads to the file that was copied: not to
        // another one put there since.
        const SftpClient::Answer now =
            session.call([&](SftpClient::Callback asked) { session.client->stat(state->named, std::move(asked)); });
        if (!now.ok()) {
            outcome = session.failure(now, NotFound, shown);
            if (outcome.lost) return shared->postLost(outcome.text);
            outcome = Outcome();
        } else if (now.attributes.size != state->size || now.attributes.mtime != state->modified) {
            outcome = Outcome();
        } else {
            const SftpClient::Answer removed = session.call(
                [&](SftpClient::Callback asked) { session.client->remove(state->named, std::move(asked)); });
            if (!removed.ok()) {
                outcome = session.failure(removed, NotFound, shown);
                if (outcome.lost) return shared->postLost(outcome.text);
                // Gone already is as good as removed.
                if (outcome.code == NotFound) outcome = Outcome();
                else outcome.code = AccessDenied;
            }
        }
        shared->deliver(serial, [guard, done, outcome] {
            if (guard) done(outcome.code, outcome.text);
        });
    });
}

sftpline::Outcome RemoteLine::Source::Download(Shared& shared, quint64 serial, const Station::Place& place, const QString& name, int target,
                        const QString& targetPath, State& state) {
    SftpSession& session = shared.session;
    const QString shown = place.below(name);
    // A download begun right after its lookup opens what the lookup found; one
    // begun later (a question waited meanwhile) looks the file up again.
    RemotePaths::FoundFile found = shared.paths.takeFound(place, name);
    if (found.path.isEmpty()) found = shared.paths.findFile(place, name);
    if (found.outcome.lost || found.outcome.code) return found.outcome;
    const QByteArray path = found.path;
    state.path = path;
    state.named = found.named;
    SftpClient::Answer opened =
        session.call([&](SftpClient::Callback asked) { session.client->open(path, sftpwire::OpenRead, {}, std::move(asked)); });
    if (!opened.ok()) return session.failure(opened, NotFound, shown);
    SftpClient& client = *session.client;
    const QByteArray handle = opened.handle;
    // What the lookup found guides the reading and the progress until the
    // machine says at open what the file is (an FSTAT sent with the first reads).
    const sftpwire::Attributes& listed = found.attributes;
    const bool listedSize = listed.flags & sftpwire::Attributes::HasSize;
    state.total = ShownSize(listedSize ? listed.size : 0);
    state.sized = listedSize;
    if (listed.flags & sftpwire::Attributes::HasPermissions) state.permissions = static_cast<int>(listed.permissions & 07777);
    std::optional<SftpFileFetch::Result> ended;
    uint64_t arrived = 0;
    SftpFileFetch fetch(
        client, handle, target, listedSize ? listed.size : 0,
        [&](uint64_t length) {
            arrived += length;
            state.done = ShownSize(arrived);
            // A file that holds more than it said shows how far it has come.
            if (state.done.load() > state.total.load()) state.total = state.done.load();
        },
        [&] { return client.bytesInFlight() < SftpChannelTransport::ReceiveWindow; },
        [&](const SftpFileFetch::Result& result) { ended = result; });
    fetch.setReadsAtOnce(ReadsAtOnce);
    fetch.start();
    while (!ended) {
        if (shared.cancelled(serial)) {
            // Every answer still to come is passed over as it comes.
            client.close(handle, nullptr);
            return Outcome();
        }
        if (client.pump(SftpSession::PumpMs) > 0) shared.answered();
    }
    client.close(handle, nullptr);
    const SftpFileFetch::Result& read = *ended;
    const auto changed = [&](uint64_t now, uint64_t then) {
        return Outcome{TransferFailed, LocalFileErrors::Text(TransferFailed, shown, LocalFileErrors::ChangedReason(now, then)),
                       false};
    };
    switch (read.end) {
        case SftpFileFetch::Result::Lost: {
            SftpClient::Answer lost;
            lost.lost = true;
            lost.failure = read.lost;
            return session.failure(lost, NotFound, shown);
        }
        case SftpFileFetch::Result::Refused:
            return {TransferFailed,
                    QStringLiteral("%1 %2: %3")
                        .arg(ServerTexts::FailureText(TransferFailed), shown, QString::fromUtf8(read.message)),
                    false};
        case SftpFileFetch::Result::WriteFailed:
            return {DiskError, LocalFileErrors::Text(DiskError, targetPath, read.writeError, LocalFileErrors::Access::Write),
                    false};
        case SftpFileFetch::Result::Complete:
        case SftpFileFetch::Result::Changed:
            break;
    }
    // The size and time seen at open: the reading went to the file's real end, and
    // the file is the one read only if both are the same there.
    const sftpwire::Attributes& atOpen = read.opened.flags & sftpwire::Attributes::HasSize ? read.opened : listed;
    if (!(atOpen.flags & sftpwire::Attributes::HasSize))
        return {TransferFailed,
                LocalFileErrors::Text(TransferFailed, shown,
                                      QStringLiteral("die Gegenstelle nennt die Größe der Datei nicht")),
                false};
    state.size = atOpen.size;
    state.modified = atOpen.mtime;
    state.accessed = atOpen.atime;
    if (atOpen.flags & sftpwire::Attributes::HasPermissions)
        state.permissions = static_cast<int>(atOpen.permissions & 07777);
    // Looked at again at the end, on the handle read: a file that changed meanwhile
    // is not the file, whatever arrived.
    const bool endKnown = read.ended.flags & sftpwire::Attributes::HasSize;
    if (read.end == SftpFileFetch::Result::Changed) return changed(endKnown ? read.ended.size : read.length, atOpen.size);
    if (!endKnown) return changed(read.length, atOpen.size);
    if (read.ended.size != atOpen.size || read.ended.mtime != atOpen.mtime) return changed(read.ended.size, atOpen.size);
    state.total = ShownSize(read.length);
    state.sized = true;
    Outcome outcome;
    if (shared.cancelled(serial)) return outcome;
    // The original's times, as sftp -p keeps them; one that cannot be set costs the download nothing.
    const timespec times[2] = {{static_cast<time_t>(state.accessed), 0}, {static_cast<time_t>(state.modified), 0}};
    ::futimens(target, times);
    // The one flush, here on the line's thread rather than on the event loop.
    if (::fdatasync(target) != 0)
        return {DiskError, LocalFileErrors::Text(DiskError, targetPath, errno, LocalFileErrors::Access::Write),
                false};
    return outcome;
}
