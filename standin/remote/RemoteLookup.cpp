/*
 * Resolves a name in a remote folder through SFTP calls that chain, each continuing in the
 * callback of the one before. An exact lstat comes first, then a case-blind scan of the folder
 * unless exactly_ is set. For a link, realpath and stat are sent together, and the canonical path
 * must stay inside the root. Failure turns an SFTP answer into an outcome code and text. Each path
 * ends by handing done a Found.
 */
#include "remote/RemoteLookup.h"

#include <cerrno>
#include <memory>

#include "LocalFileErrors.h"
#include "ServerTexts.h"
#include "remote/SftpTexts.h"

using namespace sftpline;

// Root "/" holds every absolute path; otherwise the slash is required, so for root "/srv/a" both
// "/srv/a" and "/srv/a/x" are inside but "/srv/ab" is not.
bool RemoteLookup::Inside(const QByteArray& root, const QByteArray& path) {
    if (root == "/") return path.startsWith('/');
    return path == root || path.startsWith(root + '/');
}

Outcome RemoteLookup::Failure(const SftpClient::Answer& answer, const QString& shown) const {
    // The third field marks a lost line; NoSuchFile gets NotFound with no text, leaving the
    // wording to the caller.
    if (answer.lost) return {TransferFailed, SftpTexts::Lost(hostText_, answer.failure), true};
    switch (answer.status) {
        case sftpwire::NoSuchFile:
            return {NotFound, QString(), false};
        case sftpwire::PermissionDenied:
            return {OpenFailed, LocalFileErrors::Text(OpenFailed, shown, EACCES, LocalFileErrors::Access::Read), false};
        default:
            return {OpenFailed,
                    QStringLiteral("%1: %2 (%3)")
                        .arg(ServerTexts::FailureText(OpenFailed), shown, QString::fromUtf8(answer.message)),
                    false};
    }
}

void RemoteLookup::lookUp(const QByteArray& root, const QByteArray& folder, const QString& name,
                          const QString& shown, Done done) {
    const QByteArray path = Child(folder, name.toUtf8());
    // lstat reports a link itself rather than its target, which through() then checks.
    client_.lstat(path, [=](SftpClient::Answer answer) {
        if (answer.ok()) {
            Found found;
            found.path = found.named = path;
            found.spelled = name;
            found.attributes = std::move(answer.attributes);
            return through(root, std::move(found), shown, done);
        }
        // Only a clean NoSuchFile falls back to the scan; a lost line, any other status, or exact
        // matching ends here.
        if (!answer.lost && answer.status == sftpwire::NoSuchFile && !exactly_) return scan(root, folder, name, shown, done);
        Found failed;
        failed.outcome = Failure(answer, shown);
        done(std::move(failed));
    });
}

void RemoteLookup::scan(const QByteArray& root, const QByteArray& folder, const QString& name, const QString& shown,
                        Done done) {
    client_.opendir(folder, [=](SftpClient::Answer opened) {
        if (!opened.ok()) {
            Found failed;
            failed.outcome = Failure(opened, shown);
            return done(std::move(failed));
        }
        // The least name that differs in case alone, so that the answer does not
        // depend on the folder's order; no more entries than a listing reads.
        struct Scan {
            QByteArray handle;
            Found best;
            size_t read = 0;
        };
        auto state = std::make_shared<Scan>();
        state->handle = opened.handle;
        // The handle is closed without waiting for its answer; a match is still checked by
        // through(), and anything else goes straight to done.
        const auto end = [=](Found found) {
            client_.close(state->handle, nullptr);
            if (found.outcome.code == 0 && !found.outcome.lost && !found.path.isEmpty())
                return through(root, std::move(found), shown, done);
            done(std::move(found));
        };
        // The next READDIR: the answer on its way holds the loop, nothing else
        // does, so that a request given up lets it go.
        auto next = std::make_shared<std::function<void()>>();
        *next = [=, loop = std::weak_ptr<std::function<void()>>(next)] {
            client_.readdir(state->handle, [=, next = loop.lock()](SftpClient::Answer answer) {
                if (!answer.ok()) {
                    if (answer.lost || answer.status != sftpwire::Eof) {
                        Found failed;
                        failed.outcome = Failure(answer, shown);
                        return end(std::move(failed));
                    }
                    if (state->best.path.isEmpty()) state->best.outcome.code = NotFound;
                    return end(std::move(state->best));
                }
                for (sftpwire::NameEntry& entry : answer.names) {
                    // Past MaxListingEntries the scan gives up as NotFound rather than reading on.
                    if (++state->read > MaxListingEntries) {
                        Found failed;
                        failed.outcome.code = NotFound;
                        return end(std::move(failed));
                    }
                    if (!Nameable(entry.name) || entry.name.contains('\0')) continue;
                    const QByteArray& best = state->best.named;
                    const QByteArray bestName = best.isEmpty() ? QByteArray() : best.mid(best.lastIndexOf('/') + 1);
                    // Byte order decides: for "readme", "README" beats "ReadMe" because 'E' (0x45)
                    // sorts before 'e' (0x65), in whichever order they come.
                    if ((best.isEmpty() || entry.name < bestName) &&
                        QString::fromUtf8(entry.name).compare(name, Qt::CaseInsensitive) == 0) {
                        state->best.path = state->best.named = Child(folder, entry.name);
                        state->best.spelled = QString::fromUtf8(entry.name);
                        state->best.attributes = std::move(entry.attributes);
                    }
                }
                (*next)();
            });
        };
        (*next)();
    });
}

void RemoteLookup::through(const QByteArray& root, Found found, const QString& shown, Done done) {
    if (!found.attributes.isLink()) return done(std::move(found));
    // Where it leads and what is there, asked together.
    struct Follow {
        Found found;
        std::optional<SftpClient::Answer> canonical;
        std::optional<SftpClient::Answer> target;
    };
    auto state = std::make_shared<Follow>();
    state->found = std::move(found);
    // Called after each answer, it acts only once both are in, so their order of arrival does not
    // matter.
    const auto both = [=] {
        if (!state->canonical || !state->target) return;
        Found result = std::move(state->found);
        SftpClient::Answer& canonical = *state->canonical;
        SftpClient::Answer& target = *state->target;
        if (canonical.lost || target.lost) {
            result.outcome = Failure(canonical.lost ? canonical : target, shown);
            return done(std::move(result));
        }
        // A failed realpath or stat, or no name returned, means the link leads nowhere.
        if (!canonical.ok() || canonical.names.empty() || !target.ok()) {
            // A link that leads nowhere is nothing to enter or fetch.
            result.outcome.code = NotFound;
            result.leftOut = LeftOut::Reason::LinkDangling;
            return done(std::move(result));
        }
        const QByteArray path = canonical.names.front().name;
        // For root "/srv/a", a link resolving to "/etc/hosts" is refused as AccessDenied and
        // marked LinkOutside.
        if (!Inside(root, path)) {
            result.outcome.code = AccessDenied;
            result.outcome.text = LocalFileErrors::Text(AccessDenied, shown, LocalFileErrors::SymbolicLinkReason());
            result.leftOut = LeftOut::Reason::LinkOutside;
            return done(std::move(result));
        }
        // path now names the target, while named keeps the link's own path.
        result.path = path;
        result.attributes = std::move(target.attributes);
        done(std::move(result));
    };
    client_.realpath(state->found.path, [=](SftpClient::Answer answer) {
        state->canonical = std::move(answer);
        both();
    });
    client_.stat(state->found.path, [=](SftpClient::Answer answer) {
        state->target = std::move(answer);
        both();
    });
}
