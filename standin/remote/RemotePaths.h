// The paths of a machine's drives: a station path parsed by its spelling, and
// looked up on the machine: each name by its exact spelling, else by the least
// name that differs in case alone; links followed only while they stay within
// the drive's folder. Each request goes over the line's SftpClient and waits
// for its answer (SftpSession::call). Used by the line's thread alone.
#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "Station.h"
#include "remote/SftpSession.h"

class RemotePaths {
public:
    explicit RemotePaths(SftpSession& session) : session_(session) {}

    // The place `path` names, seen from `current`, by its spelling alone: ".."
    // above a drive's root stays at the root. A path that begins with "/" is
    // the machine's own, one with a drive that drive's, a relative one follows
    // the notation of `current`. False for a path that cannot be spelled there
    // (in a drive: a "/", wildcards, control characters; in the machine's own
    // notation: a tab or newline).
    static bool Parse(const Station::Place& current, const QString& path, Station::Place* target);

    using Attributes = sftpwire::Attributes;
    using Outcome = sftpline::Outcome;

    // The entry `name` of `folder`: by its exact name, else (unless `exactly`,
    // as in the machine's own notation) the least name that differs in case
    // alone. `lstat` attributes, and its name as the machine spells it (empty
    // when not found).
    struct Found {
        Outcome outcome;
        QByteArray name;
        Attributes attributes;
    };
    Found lookUp(const QByteArray& folder, const QString& name, const QString& shown, bool exactly = false);

    // Follows the link `path` when it stays within `root`: its canonical path and
    // the attributes of what it leads to; `outside` when it leads elsewhere.
    struct Followed {
        Outcome outcome;
        bool outside = false;
        QByteArray path;
        Attributes attributes;
    };
    Followed follow(const QByteArray& root, const QByteArray& path, const QString& shown);
    // An entry looked up at `path` with `attributes`: when it is a link, both become
    // those of what it leads to within `root`; a link leading out is AccessDenied.
    Outcome throughLink(const QByteArray& root, QByteArray& path, Attributes& attributes, const QString& shown);

    // The folder `target` names: its remote path and the place as the machine
    // spells it. A place in the machine's own notation lies within the deepest
    // drive folder that holds it, or anywhere when the station sees all the
    // login may (`root` "/"); one outside every drive is AccessDenied.
    struct Walked {
        Outcome outcome;
        QByteArray root;
        QByteArray path;
        Station::Place place;
        // The canonical path of each folder the walk went through, the drive's
        // root first and `path` last (a link's target in place of the link).
        QList<QByteArray> chain;
    };
    Walked walk(const Station::Place& target);
    // Whether the canonical folder `target` is one of the folders of `chain` or lies
    // above one of them: a walk that entered it would come back to where it was,
    // without end. The machine's SFTP names no folder's identity, so the paths
    // (each link resolved) stand for it.
    static bool Encloses(const QList<QByteArray>& chain, const QByteArray& target);

    // The regular file `name` in `place`: its remote path and its name as the machine spells it.
    struct FoundFile {
        Outcome outcome;
        QByteArray path;   // what is read: the file, or what a link within the drive leads to
        QByteArray named;  // the entry in its folder
        QString name;
        Attributes attributes;  // of `path`
    };
    FoundFile findFile(const Station::Place& place, const QString& name);

    // The file a Copy or Move has just looked up, for its download that follows:
    // taken once, by a download of the same file begun within FoundKeptMs.
    void rememberFound(const Station::Place& place, const FoundFile& file);
    FoundFile takeFound(const Station::Place& place, const QString& name);
    static constexpr qint64 FoundKeptMs = 2000;

private:
    // One request, and its answer once it has come.
    SftpClient::Answer call(const std::function<void(SftpClient&, SftpClient::Callback)>& ask);

    SftpSession& session_;
    FoundFile found_;
    Station::Place foundPlace_;
    qint64 foundMs_ = 0;
};
