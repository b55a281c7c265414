#include "remote/RemoteFileSource.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <libssh/sftp.h>

#include <algorithm>

#include "LocalFileErrors.h"
#include "ServerTexts.h"
#include "remote/LineShared.h"
#include "remote/SftpFileReader.h"

using namespace sftpline;

namespace {

// A download keeps this many reads of ReadSize on their way: the round trip is
// paid once per window, not once per read. A larger file is read over several
// SFTP channels of the one session: each channel's receive window (libssh's is
// about 1.2 MB) bounds what one channel carries per round trip.
constexpr uint32_t ReadSize = 64 * 1024;
constexpr size_t ReadsInFlight = 32;
constexpr size_t Channels = 4;
constexpr uint64_t ChannelsFrom = 8 * 1024 * 1024;  // bytes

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
        SftpSession::Attributes now{sftp_stat(session.sftp, state->named.constData())};
        if (!now) {
            outcome = session.failure(NotFound, shown);
            if (outcome.lost) return shared->postLost(outcome.text);
            outcome = Outcome();
        } else if (now->size != state->size || now->mtime != state->modified) {
            outcome = Outcome();
        } else if (sftp_unlink(session.sftp, state->named.constData()) != 0) {
            outcome = session.failure(NotFound, shown);
            if (outcome.lost) return shared->postLost(outcome.text);
            // Gone already is as good as removed.
            if (outcome.code == NotFound) outcome = Outcome();
            else outcome.code = AccessDenied;
        }
        shared->deliver(serial, [guard, done, outcome] {
            if (guard) done(outcome.code, outcome.text);
        });
    });
}

sftpline::Outcome RemoteLine::Source::Download(Shared& shared, quint64 serial, const Station::Place& place, const QString& name, int target,
                        const QString& targetPath, State& state) {
    SftpSession& session = shared.session;
    const QString shown = place.text() + (place.folders.isEmpty() ? QString() : QStringLiteral("\\")) + name;
    // A download begun right after its lookup opens what the lookup found; one
    // begun later (a question waited meanwhile) looks the file up again.
    RemotePaths::FoundFile found = shared.paths.takeFound(place, name);
    if (found.path.isEmpty()) found = shared.paths.findFile(place, name);
    if (found.outcome.lost || found.outcome.code) return found.outcome;
    const QByteArray path = found.path;
    state.path = path;
    state.named = found.named;
    sftp_file file = sftp_open(session.sftp, path.constData(), O_RDONLY, 0);
    if (!file) return session.failure(NotFound, shown);
    // The size and time seen at open: the reading goes to the file's real end, and
    // the file is the one read only if both are the same there.
    SftpSession::Attributes opened{sftp_fstat(file)};
    if (!opened || !(opened->flags & SSH_FILEXFER_ATTR_SIZE)) opened = SftpSession::Attributes(sftp_stat(session.sftp, path.constData()));
    if (!opened || !(opened->flags & SSH_FILEXFER_ATTR_SIZE)) {
        sftp_close(file);
        Outcome failed = session.failure(NotFound, shown);
        if (failed.lost) return failed;
        return {TransferFailed,
                LocalFileErrors::Text(TransferFailed, shown,
                                      QStringLiteral("die Gegenstelle nennt die Größe der Datei nicht")),
                false};
    }
    state.size = opened->size;
    state.modified = opened->mtime;
    state.accessed = opened->atime;
    state.total = ShownSize(opened->size);
    if (opened->flags & SSH_FILEXFER_ATTR_PERMISSIONS) state.permissions = static_cast<int>(opened->permissions & 07777);
    state.sized = true;
    // The file opened once on each channel; the pieces go to them in turn.
    std::vector<sftp_file> files{file};
    if (state.size >= ChannelsFrom) {
        session.openChannels(Channels);
        for (sftp_session channel : session.more)
            if (sftp_file more = sftp_open(channel, path.constData(), O_RDONLY, 0)) files.push_back(more);
    }
    SftpFileReader::Settings settings;
    settings.readSize = ReadSize;
    settings.inFlight = std::max(ReadsInFlight, files.size() * ReadsInFlight / 2);
    Outcome lostLine;
    SftpFileReader reader(
        settings,
        [&](uint64_t done) {
            shared.answered();
            state.done = ShownSize(done);
            // A file that holds more than it said shows how far it has come.
            if (state.done.load() > state.total.load()) state.total = state.done.load();
        },
        [&] { return shared.cancelled(serial); },
        [&] {
            lostLine = session.failure(NotFound, shown);
            return lostLine.lost;
        });
    const SftpFileReader::Result read = reader.read(files, state.size, target);
    // Looked at again at the end, on the handle read: a file that changed meanwhile
    // is not the file, whatever arrived.
    SftpSession::Attributes ended;
    if (read.end == SftpFileReader::End::Complete || read.end == SftpFileReader::End::Changed) {
        ended = SftpSession::Attributes(sftp_fstat(file));
        if (!ended || !(ended->flags & SSH_FILEXFER_ATTR_SIZE))
            ended = SftpSession::Attributes(sftp_stat(session.sftp, path.constData()));
    }
    for (sftp_file opened : files) sftp_close(opened);
    Outcome outcome;
    const auto changed = [&](uint64_t now) {
        return Outcome{TransferFailed,
                       LocalFileErrors::Text(TransferFailed, shown, LocalFileErrors::ChangedReason(now, state.size)),
                       false};
    };
    switch (read.end) {
        case SftpFileReader::End::Complete:
            if (!ended || !(ended->flags & SSH_FILEXFER_ATTR_SIZE)) {
                Outcome failed = session.failure(NotFound, shown);
                if (failed.lost) return failed;
                return changed(read.length);
            }
            if (ended->size != state.size || ended->mtime != state.modified) return changed(ended->size);
            break;
        case SftpFileReader::End::Changed:
            return changed(ended && (ended->flags & SSH_FILEXFER_ATTR_SIZE) ? ended->size : read.length);
        case SftpFileReader::End::Stopped:
            return outcome;
        case SftpFileReader::End::WriteFailed:
            return {DiskError,
                    LocalFileErrors::Text(DiskError, targetPath, read.writeError, LocalFileErrors::Access::Write),
                    false};
        case SftpFileReader::End::LineFailed:
            if (!lostLine.lost) lostLine = session.failure(NotFound, shown);
            if (lostLine.lost) return lostLine;
            return {TransferFailed,
                    QStringLiteral("%1 %2: %3")
                        .arg(ServerTexts::FailureText(TransferFailed), shown,
                             QString::fromUtf8(ssh_get_error(session.ssh))),
                    false};
    }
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
