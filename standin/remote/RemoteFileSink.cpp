/*
 * Carries an upload from its look to its end on the line's thread. putFile enqueues a job that
 * walks the folder, looks up the name, refuses anything but a file standing there and posts a
 * PutAnswer holding a Sink back to the event loop. Sink::store enqueues Store, which walks the
 * folder again when the look is stale and pumps the SftpClient until SftpFileSend reports its end.
 * The event loop and the line thread share the Sink's State: `storing` is touched only on the
 * event loop, `done` is the atomic byte count. Each job's serial lets a later request or a cancel
 * drop its answer.
 */
#include "remote/RemoteFileSink.h"

#include <sys/stat.h>

#include <QPointer>
#include <optional>

#include "LocalFileErrors.h"
#include "ServerTexts.h"
#include "remote/LineShared.h"
#include "remote/SftpFileSend.h"

using namespace sftpline;

namespace {

constexpr qint32 Kept = ResultCodes::Failure(ZarnikDataServer::Failure::AlreadyExists);

// With no folders the name follows the place text directly; otherwise a backslash separates them.
QString Below(const Station::Place& place, const QString& name) {
    return place.text() + (place.folders.isEmpty() ? QString() : QStringLiteral("\\")) + name;
}

}  // namespace

void RemoteLine::putFile(const Station::Place& place, const QString& name, mode_t mask,
                         std::function<void(Station::PutAnswer)> done) {
    enqueue([shared = shared_, place, name, mask, done = std::move(done)](quint64 serial) {
        // A lost line goes to postLost and `done` is never called; any other outcome is posted to
        // the event loop.
        const auto answer = [&](Outcome outcome, std::optional<Sink::Target> target) {
            if (outcome.lost) return shared->postLost(outcome.text);
            shared->post([serial, done, outcome, target](RemoteLine* line) {
                // An answer whose serial is no longer current, or one for a lost line, calls
                // nothing.
                if (line->shared_->serial.load() != serial || line->lost_) return;
                Station::PutAnswer put;
                put.code = outcome.code;
                put.text = outcome.text;
                // A Sink is made only for code 0, and every code-0 path passes a target.
                if (!outcome.code) put.sink = std::make_shared<Sink>(line, *target);
                done(std::move(put));
            });
        };
        // The folder as a download finds it: a link leading out of the drive is refused.
        const RemotePaths::Walked walked = shared->paths.walk(place);
        if (walked.outcome.lost || walked.outcome.code) return answer(walked.outcome, std::nullopt);
        Sink::Target target{walked.place, walked.path, name, false, mask, NowMs()};
        const QString shown = Below(walked.place, name);
        const RemotePaths::Found found = shared->paths.lookUp(walked.path, name, shown);
        // NotFound is no failure here: the file is new and `exists` stays false.
        if (found.outcome.lost || (found.outcome.code && found.outcome.code != NotFound))
            return answer(found.outcome, std::nullopt);
        if (!found.outcome.code) {
            // Never replaced, whatever the answer: a folder, a link, anything but a file.
            target.exists = true;
            // From here the target uses the name as the lookup returned it.
            target.name = QString::fromUtf8(found.name);
            const QString there = Below(walked.place, target.name);
            const sftpwire::Attributes& attributes = found.attributes;
            if (attributes.isDirectory())
                return answer({Kept, LocalFileErrors::Text(Kept, there, EISDIR,
                                                           LocalFileErrors::Access::Write)},
                              std::nullopt);
            if (attributes.isLink())
                return answer({Kept, LocalFileErrors::Text(Kept, there,
                                                           LocalFileErrors::SymbolicLinkReason())},
                              std::nullopt);
            if (!attributes.isRegular())
                return answer(
                    {Kept, LocalFileErrors::Text(Kept, there, LocalFileErrors::NotRegularReason())},
                    std::nullopt);
        }
        answer(Outcome(), target);
    });
}

QString RemoteLine::Sink::shown() const { return Below(target_.place, target_.name); }

void RemoteLine::Sink::store(FileDescriptor source, const QString& sourceShown,
                             const struct stat& status, bool replace, QObject* context, Done done) {
    if (!line_) return;
    auto fd = std::make_shared<FileDescriptor>(std::move(source));
    // The mode's low nine bits less the mask: 0777 with mask 022 gives 0755; set-id and sticky
    // bits are dropped.
    const int permissions = static_cast<int>(status.st_mode & 0777 & ~target_.mask);
    // Set before the job is queued so that cancel, also from the destructor, reaches it.
    state_->storing = true;
    QPointer<QObject> guard(context);
    line_->enqueue([shared = line_->shared_, target = target_, state = state_, fd, sourceShown,
                    permissions, replace, guard, done = std::move(done)](quint64 serial) {
        const Outcome outcome =
            Store(*shared, serial, target, fd->get(), sourceShown, permissions, replace, *state);
        // The local file is closed on the line's thread before the answer is delivered.
        fd->reset();
        if (outcome.lost) return shared->postLost(outcome.text);
        shared->deliver(serial, [state, guard, done, outcome] {
            // Cleared even when the context has gone, so a later cancel stops no other request.
            state->storing = false;
            if (guard) done(outcome.code, outcome.text);
        });
    });
}

void RemoteLine::Sink::cancel() {
    // A sink that is not storing cancels nothing on the line.
    if (!state_->storing) return;
    state_->storing = false;
    if (line_) line_->cancel();
}

Outcome RemoteLine::Sink::Store(Shared& shared, quint64 serial, Target target, int source,
                                const QString& sourceShown, int permissions, bool replace,
                                State& state) {
    SftpSession& session = shared.session;
    // A file stored long after its look (a question waited meanwhile) finds its folder again.
    if (NowMs() - target.foundMs > RemotePaths::FoundKeptMs) {
        const RemotePaths::Walked walked = shared.paths.walk(target.place);
        if (walked.outcome.lost || walked.outcome.code) return walked.outcome;
        target.folder = walked.path;
    }
    // Checked before the client is used: an SFTP end that came meanwhile ends the store as lost.
    if (const Outcome lost = session.lostLine(); lost.lost) return lost;
    SftpClient& client = *session.client;
    SftpFileSend::Order order;
    order.source = source;
    order.folder = target.folder;
    order.name = target.name.toUtf8();
    order.permissions = permissions;
    order.replace = replace;
    order.lookAtTarget = true;
    order.shownFolder = target.place.text();
    order.shown = Below(target.place, target.name);
    order.local = sourceShown;
    order.hostText = session.hostText();
    std::optional<SftpFileSend::Result> ended;
    // Each written length adds its shown size to `done`, which bytesDone reads from the event
    // loop.
    SftpFileSend send(
        client, order, [&](uint64_t length) { state.done += ShownSize(length); },
        [] { return true; }, [&](const SftpFileSend::Result& result) { ended = result; });
    send.start();
    bool cancelled = false;
    // After a cancel the loop keeps pumping until SftpFileSend ends, so its cleanup is done before
    // the next request runs.
    while (!ended) {
        // Abort: the temporary file goes before the line serves the next request.
        if (!cancelled && shared.cancelled(serial)) {
            cancelled = true;
            send.cancel();
            continue;
        }
        // Any pumped answer is reported through shared.answered().
        if (client.pump(SftpSession::PumpMs) > 0) shared.answered();
    }
    // Its text names a temporary file left behind.
    if (ended->outcome.lost) return {0, ended->outcome.text, true};
    // Renamed while the Abort came: an aborted upload leaves no file.
    if (cancelled && ended->outcome.code == 0)
        session.call([&](SftpClient::Callback asked) {
            // The removal's answer is not looked at, and the store still returns the send's
            // outcome.
            client.remove(Child(order.folder, order.name), std::move(asked));
        });
    return ended->outcome;
}
