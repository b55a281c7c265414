#include "remote/RemotePaths.h"

#include <algorithm>

#include <QStringTokenizer>

namespace {

// Whether the canonical remote path `path` is `root` or lies below it.
bool Inside(const QByteArray& root, const QByteArray& path) {
    if (root == "/") return path.startsWith('/');
    return path == root || path.startsWith(root + '/');
}

}  // namespace

bool RemotePaths::Parse(const Station::Place& current, const QString& path, Station::Place* target) {
    *target = current;
    QStringView rest(path);
    if (rest.size() >= 2 && rest[1] == QLatin1Char(':') && rest[0].isLetter() && rest[0].unicode() < 128) {
        const QChar drive = rest[0].toUpper();
        rest = rest.mid(2);
        if (drive != current.drive) *target = Station::Place{drive, {}};
    }
    if (rest.startsWith(QLatin1Char('\\'))) target->folders.clear();
    for (const QStringView part : QStringTokenizer(rest, QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (Station::HasForbiddenCharacter(part)) return false;
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (!target->folders.isEmpty()) target->folders.removeLast();
            continue;
        }
        target->folders << part.toString();
    }
    return true;
}

RemotePaths::Found RemotePaths::lookUp(const QByteArray& folder, const QString& name, const QString& shown) {
    Found found;
    found.attributes = Attributes(sftp_lstat(session_.sftp, sftpline::Child(folder, name.toUtf8()).constData()));
    if (found.attributes) {
        found.name = name.toUtf8();
        return found;
    }
    const Outcome failed = session_.failure(sftpline::NotFound, shown);
    if (failed.lost || failed.code != sftpline::NotFound) {
        found.outcome = failed;
        return found;
    }
    sftp_dir dir = sftp_opendir(session_.sftp, folder.constData());
    if (!dir) {
        found.outcome = session_.failure(sftpline::NotFound, shown);
        return found;
    }
    // A folder of millions of names takes a while: each entry read is an answer
    // of the line, Abort ends the search, and no more than a listing's bound is read.
    size_t read = 0;
    bool stopped = false;
    while (Attributes entry{sftp_readdir(session_.sftp, dir)}) {
        if (!session_.goOn() || ++read > sftpline::MaxListingEntries) {
            stopped = true;
            break;
        }
        const QByteArray candidate(entry->name);
        if (!sftpline::Nameable(candidate)) continue;
        if ((found.name.isEmpty() || candidate < found.name) &&
            QString::fromUtf8(candidate).compare(name, Qt::CaseInsensitive) == 0) {
            found.name = candidate;
            found.attributes = std::move(entry);
        }
    }
    const bool complete = !stopped && sftp_dir_eof(dir);
    sftp_closedir(dir);
    if (stopped) {
        // Aborted (nobody hears the answer), or too large a folder to look through.
        found.outcome.code = sftpline::NotFound;
        found.attributes = Attributes();
    } else if (!complete) {
        found.outcome = session_.failure(sftpline::NotFound, shown);
        found.attributes = Attributes();
    } else if (!found.attributes) {
        found.outcome.code = sftpline::NotFound;
    }
    return found;
}

RemotePaths::Followed RemotePaths::follow(const QByteArray& root, const QByteArray& path, const QString& shown) {
    Followed followed;
    char* canonical = sftp_canonicalize_path(session_.sftp, path.constData());
    if (!canonical) {
        // A dangling link is nothing to enter or fetch.
        followed.outcome = session_.failure(sftpline::NotFound, shown);
        return followed;
    }
    followed.path = canonical;
    ssh_string_free_char(canonical);
    if (!Inside(root, followed.path)) {
        followed.outside = true;
        return followed;
    }
    followed.attributes = Attributes(sftp_stat(session_.sftp, followed.path.constData()));
    if (!followed.attributes) followed.outcome = session_.failure(sftpline::NotFound, shown);
    return followed;
}

RemotePaths::Outcome RemotePaths::throughLink(const QByteArray& root, QByteArray& path, Attributes& attributes,
                                              const QString& shown) {
    if (attributes->type != SSH_FILEXFER_TYPE_SYMLINK) return {};
    Followed followed = follow(root, path, shown);
    if (followed.outside) return {sftpline::AccessDenied, QString(), false};
    if (followed.outcome.lost || followed.outcome.code) return followed.outcome;
    path = followed.path;
    attributes = std::move(followed.attributes);
    return {};
}

RemotePaths::Walked RemotePaths::walk(const Station::Place& target) {
    Walked walked;
    walked.place.drive = target.drive;
    const auto root = session_.roots.find(target.drive);
    if (root == session_.roots.end()) {
        walked.outcome.code = sftpline::PathInaccessible;
        if (const auto lacking = session_.missing.find(target.drive); lacking != session_.missing.end())
            walked.outcome.text = lacking->second;
        return walked;
    }
    walked.root = walked.path = root->second;
    walked.chain << walked.path;
    for (const QString& folder : target.folders) {
        Found found = lookUp(walked.path, folder, target.text());
        if (found.outcome.lost || found.outcome.code) {
            walked.outcome = found.outcome;
            return walked;
        }
        QByteArray path = sftpline::Child(walked.path, found.name);
        Attributes attributes = std::move(found.attributes);
        if (Outcome through = throughLink(walked.root, path, attributes, target.text()); through.lost || through.code) {
            walked.outcome = through;
            return walked;
        }
        if (attributes->type != SSH_FILEXFER_TYPE_DIRECTORY) {
            walked.outcome.code = sftpline::NotFound;
            return walked;
        }
        walked.path = path;
        walked.chain << walked.path;
        walked.place.folders << QString::fromUtf8(found.name);
    }
    return walked;
}

bool RemotePaths::Encloses(const QList<QByteArray>& chain, const QByteArray& target) {
    return std::any_of(chain.cbegin(), chain.cend(), [&](const QByteArray& folder) { return Inside(target, folder); });
}

RemotePaths::FoundFile RemotePaths::findFile(const Station::Place& place, const QString& name) {
    FoundFile file;
    const QString shown = place.text() + (place.folders.isEmpty() ? QString() : QStringLiteral("\\")) + name;
    Walked walked = walk(place);
    if (walked.outcome.lost || walked.outcome.code) {
        file.outcome = walked.outcome;
        return file;
    }
    Found found = lookUp(walked.path, name, shown);
    if (found.outcome.lost || found.outcome.code) {
        file.outcome = found.outcome;
        return file;
    }
    file.path = file.named = sftpline::Child(walked.path, found.name);
    file.name = QString::fromUtf8(found.name);
    Attributes attributes = std::move(found.attributes);
    if (Outcome through = throughLink(walked.root, file.path, attributes, shown); through.lost || through.code) {
        file.outcome = through;
        return file;
    }
    if (attributes->type == SSH_FILEXFER_TYPE_DIRECTORY) {
        file.outcome.code = sftpline::NotFound;
    } else if (attributes->type != SSH_FILEXFER_TYPE_REGULAR) {
        file.outcome.code = sftpline::OpenFailed;
        file.outcome.text = LocalFileErrors::Text(sftpline::OpenFailed, shown, LocalFileErrors::NotRegularReason());
    }
    return file;
}

void RemotePaths::rememberFound(const Station::Place& place, const FoundFile& file) {
    found_ = file;
    foundPlace_ = place;
    foundMs_ = sftpline::NowMs();
}

RemotePaths::FoundFile RemotePaths::takeFound(const Station::Place& place, const QString& name) {
    FoundFile file = std::exchange(found_, FoundFile());
    const bool fresh = sftpline::NowMs() - foundMs_ <= FoundKeptMs;
    if (!fresh || file.name != name || foundPlace_.drive != place.drive || foundPlace_.folders != place.folders)
        return FoundFile();
    return file;
}
