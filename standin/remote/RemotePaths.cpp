/*
 * Turns a station path into a place by its spelling alone, then finds places and files on the
 * machine one request at a time, each waited for through the session. walk starts at the drive's
 * folder, or, in the machine's own notation, at the deepest drive folder that holds the path. It
 * takes each further name with lookUp, which tries the exact spelling with lstat and then scans
 * the folder for a name that differs in case alone. throughLink swaps a link's path and attributes
 * for those of its canonical target while that target stays inside the root. findFile walks to a
 * folder and looks one regular file up there, and rememberFound and takeFound hand that result to
 * the download that follows.
 */
#include "remote/RemotePaths.h"

#include <algorithm>

#include <QStringTokenizer>

#include "ServerTexts.h"

namespace {

// Whether the canonical remote path `path` is `root` or lies below it.
bool Inside(const QByteArray& root, const QByteArray& path) {
    // With root "/" every absolute path is inside; otherwise the added '/' keeps siblings out:
    // root "/srv/a" holds "/srv/a" and "/srv/a/x" but not "/srv/ab".
    if (root == "/") return path.startsWith('/');
    return path == root || path.startsWith(root + '/');
}

}  // namespace

// target starts as current, so that a relative path, or "X:rest" on the current drive X, goes on
// from the current folders: from C:\a\b, "..\c" gives C:\a\c.
bool RemotePaths::Parse(const Station::Place& current, const QString& path, Station::Place* target) {
    *target = current;
    QStringView rest(path);
    // A leading "/" starts from an empty place; the rest is then split on that place's separator,
    // with empty parts skipped.
    if (rest.startsWith(QLatin1Char('/'))) {
        *target = Station::Place();
    } else if (rest.size() >= 2 && rest[1] == QLatin1Char(':') && rest[0].isLetter() && rest[0].unicode() < 128) {
        const QChar drive = rest[0].toUpper();
        rest = rest.mid(2);
        if (drive != current.drive) *target = Station::Place{drive, {}};
    }
    // A relative path follows the notation of the folder it starts from.
    const bool own = target->own();
    // In a drive, a backslash right after the optional drive letter starts from that drive's root.
    if (!own && rest.startsWith(QLatin1Char('\\'))) target->folders.clear();
    for (const QStringView part : QStringTokenizer(rest, target->separator(), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            // ".." at the root has nothing to pop and is dropped.
            if (!target->folders.isEmpty()) target->folders.removeLast();
            continue;
        }
        // Each part is checked by the rules of the notation it ends up in; one bad part makes the
        // whole path false, with target left half built.
        if (own ? !Station::IsOwnName(part.toString()) : Station::HasForbiddenCharacter(part)) return false;
        target->folders << part.toString();
    }
    return true;
}

SftpClient::Answer RemotePaths::call(const std::function<void(SftpClient&, SftpClient::Callback)>& ask) {
    // `ask` is captured by reference, which holds because the session's call returns only once the
    // answer has come.
    return session_.call([&](SftpClient::Callback done) { ask(*session_.client, std::move(done)); });
}

RemotePaths::Found RemotePaths::lookUp(const QByteArray& folder, const QString& name, const QString& shown,
                                       bool exactly) {
    Found found;
    const QByteArray exact = sftpline::Child(folder, name.toUtf8());
    // lstat, so that a link is reported as the link itself; whether it is followed is up to
    // throughLink.
    SftpClient::Answer answer = call([&](SftpClient& client, SftpClient::Callback done) { client.lstat(exact, std::move(done)); });
    if (answer.ok()) {
        found.name = name.toUtf8();
        found.attributes = std::move(answer.attributes);
        return found;
    }
    const Outcome failed = session_.failure(answer, sftpline::NotFound, shown);
    // Only a plain NotFound goes on to the scan by case; a lost line, any other refusal, or an
    // exact-only lookup ends here.
    if (failed.lost || failed.code != sftpline::NotFound || exactly) {
        found.outcome = failed;
        return found;
    }
    const SftpClient::Answer opened =
        call([&](SftpClient& client, SftpClient::Callback done) { client.opendir(folder, std::move(done)); });
    if (!opened.ok()) {
        found.outcome = session_.failure(opened, sftpline::NotFound, shown);
        return found;
    }
    // A folder of millions of names takes a while: each slice read is an answer
    // of the line, Abort ends the search, and no more than a listing's bound is read.
    size_t read = 0;
    bool stopped = false;
    SftpClient::Answer slice;
    // Reads slices until the machine answers with something other than names, normally Eof; `read`
    // counts entries across all slices.
    for (;;) {
        slice = call([&](SftpClient& client, SftpClient::Callback done) { client.readdir(opened.handle, std::move(done)); });
        if (!slice.ok()) break;
        if (!session_.goOn()) {
            stopped = true;
            break;
        }
        for (sftpwire::NameEntry& entry : slice.names) {
            if (++read > sftpline::MaxListingEntries) {
                stopped = true;
                break;
            }
            const QByteArray& candidate = entry.name;
            // Names are counted bytes: one with a NUL byte is no name of the station's.
            if (!sftpline::Nameable(candidate) || candidate.contains('\0')) continue;
            // Of several names that equal `name` ignoring case, the bytewise least wins whatever
            // the listing order: for "readme", "README" beats "Readme" because 'E' sorts before
            // 'e'.
            if ((found.name.isEmpty() || candidate < found.name) &&
                QString::fromUtf8(candidate).compare(name, Qt::CaseInsensitive) == 0) {
                found.name = candidate;
                found.attributes = std::move(entry.attributes);
            }
        }
        if (stopped) break;
    }
    // The listing handle is closed without waiting for the answer, on every way out of the loop.
    session_.client->close(opened.handle, nullptr);
    if (stopped) {
        // Aborted (nobody hears the answer), or too large a folder to look through.
        found = Found();
        found.outcome.code = sftpline::NotFound;
    } else if (slice.lost || slice.status != sftpwire::Eof) {
        const Outcome broken = session_.failure(slice, sftpline::NotFound, shown);
        found = Found();
        found.outcome = broken;
    } else if (found.name.isEmpty()) {
        found.outcome.code = sftpline::NotFound;
    }
    return found;
}

RemotePaths::Followed RemotePaths::follow(const QByteArray& root, const QByteArray& path, const QString& shown) {
    Followed followed;
    const SftpClient::Answer canonical =
        call([&](SftpClient& client, SftpClient::Callback done) { client.realpath(path, std::move(done)); });
    // realpath resolves the whole chain of links at once; a refusal, or an answer that names
    // nothing, ends the follow.
    if (!canonical.ok() || canonical.names.empty()) {
        // A dangling link is nothing to enter or fetch.
        followed.outcome = session_.failure(canonical, sftpline::NotFound, shown);
        return followed;
    }
    followed.path = canonical.names.front().name;
    // A target outside `root` is not stat'ed; the caller learns only that it lies elsewhere.
    if (!Inside(root, followed.path)) {
        followed.outside = true;
        return followed;
    }
    SftpClient::Answer target =
        call([&](SftpClient& client, SftpClient::Callback done) { client.stat(followed.path, std::move(done)); });
    if (target.ok()) followed.attributes = std::move(target.attributes);
    else followed.outcome = session_.failure(target, sftpline::NotFound, shown);
    return followed;
}

RemotePaths::Outcome RemotePaths::throughLink(const QByteArray& root, QByteArray& path, Attributes& attributes,
                                              const QString& shown) {
    // An entry that is no link passes unchanged, with an empty outcome.
    if (!attributes.isLink()) return {};
    Followed followed = follow(root, path, shown);
    // A link leading out of the root is AccessDenied, without text and not lost.
    if (followed.outside) return {sftpline::AccessDenied, QString(), false};
    if (followed.outcome.lost || followed.outcome.code) return followed.outcome;
    path = followed.path;
    attributes = std::move(followed.attributes);
    return {};
}

RemotePaths::Walked RemotePaths::walk(const Station::Place& target) {
    Walked walked;
    walked.place.drive = target.drive;
    QStringList names = target.folders;
    if (target.own()) {
        // The folder the walk starts from: the machine's root when the station sees
        // all the login may, else the deepest drive folder the path lies in.
        const QByteArray lexical = target.text().toUtf8();
        // With ownPaths the root is "/" outright, and the loop below takes nothing, because its
        // condition also requires !ownPaths.
        if (session_.ownPaths()) walked.root = "/";
        for (const auto& [letter, root] : session_.roots)
            if (!session_.ownPaths() && Inside(root, lexical) && root.size() > walked.root.size()) walked.root = root;
        if (walked.root.isEmpty()) {
            walked.outcome.code = sftpline::AccessDenied;
            walked.outcome.text = QStringLiteral("%1: %2 liegt außerhalb der Laufwerke der Gegenstelle")
                                      .arg(ServerTexts::FailureText(sftpline::AccessDenied), target.text());
            return walked;
        }
        // The root's own folders are kept as spelled and not looked up: "/home/u" has two slashes,
        // so depth 2 keeps "home" and "u"; "/" gives 1 minus 1, so 0.
        const qsizetype depth = walked.root.count('/') - (walked.root == "/" ? 1 : 0);
        walked.place.folders = names.mid(0, depth);
        names = names.mid(depth);
    } else {
        const auto root = session_.roots.find(target.drive);
        if (root == session_.roots.end()) {
            walked.outcome.code = sftpline::PathInaccessible;
            if (const auto lacking = session_.missing.find(target.drive); lacking != session_.missing.end())
                walked.outcome.text = lacking->second;
            return walked;
        }
        walked.root = root->second;
    }
    walked.path = walked.root;
    walked.chain << walked.path;
    for (const QString& folder : names) {
        // In the machine's own notation names are looked up by their exact spelling only.
        Found found = lookUp(walked.path, folder, target.text(), target.own());
        if (found.outcome.lost || found.outcome.code) {
            walked.outcome = found.outcome;
            return walked;
        }
        QByteArray path = sftpline::Child(walked.path, found.name);
        Attributes attributes = std::move(found.attributes);
        // A link here leaves `path` at its target, so the next name is looked up below the target,
        // and the chain records the target.
        if (Outcome through = throughLink(walked.root, path, attributes, target.text()); through.lost || through.code) {
            walked.outcome = through;
            return walked;
        }
        // A file, or anything else that is not a folder, in the middle of the path makes it
        // NotFound.
        if (!attributes.isDirectory()) {
            walked.outcome.code = sftpline::NotFound;
            return walked;
        }
        walked.path = path;
        walked.chain << walked.path;
        // `place` takes each name as the machine spells it.
        walked.place.folders << QString::fromUtf8(found.name);
    }
    return walked;
}

bool RemotePaths::Encloses(const QList<QByteArray>& chain, const QByteArray& target) {
    // True when `target` equals a folder of the chain or lies above one: with chain "/d", "/d/a",
    // both "/d" and "/d/a" enclose it.
    return std::any_of(chain.cbegin(), chain.cend(), [&](const QByteArray& folder) { return Inside(target, folder); });
}

RemotePaths::FoundFile RemotePaths::findFile(const Station::Place& place, const QString& name) {
    FoundFile file;
    const QString shown = place.below(name);
    Walked walked = walk(place);
    if (walked.outcome.lost || walked.outcome.code) {
        file.outcome = walked.outcome;
        return file;
    }
    Found found = lookUp(walked.path, name, shown, place.own());
    if (found.outcome.lost || found.outcome.code) {
        file.outcome = found.outcome;
        return file;
    }
    // `path` and `named` start equal; throughLink then moves `path` alone, so `named` keeps the
    // entry in its folder.
    file.path = file.named = sftpline::Child(walked.path, found.name);
    file.name = QString::fromUtf8(found.name);
    Attributes attributes = std::move(found.attributes);
    if (Outcome through = throughLink(walked.root, file.path, attributes, shown); through.lost || through.code) {
        file.outcome = through;
        return file;
    }
    // A folder named where a file is wanted is NotFound; any other entry that is not a regular
    // file is OpenFailed.
    if (attributes.isDirectory()) {
        file.outcome.code = sftpline::NotFound;
    } else if (!attributes.isRegular()) {
        file.outcome.code = sftpline::OpenFailed;
        file.outcome.text = LocalFileErrors::Text(sftpline::OpenFailed, shown, LocalFileErrors::NotRegularReason());
    }
    file.attributes = std::move(attributes);
    return file;
}

void RemotePaths::rememberFound(const Station::Place& place, const FoundFile& file) {
    found_ = file;
    foundPlace_ = place;
    foundMs_ = sftpline::NowMs();
}

RemotePaths::FoundFile RemotePaths::takeFound(const Station::Place& place, const QString& name) {
    // `found_` is emptied on every take, whether it matches or not, so a result is handed over at
    // most once.
    FoundFile file = std::exchange(found_, FoundFile());
    // Remembered at 1000 ms and asked for at 2500 ms, the result is 1500 ms old, within 2000; at
    // 3100 ms it is not. The name must match exactly, case included.
    const bool fresh = sftpline::NowMs() - foundMs_ <= FoundKeptMs;
    if (!fresh || file.name != name || foundPlace_.drive != place.drive || foundPlace_.folders != place.folders)
        return FoundFile();
    return file;
}
