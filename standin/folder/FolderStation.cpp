/*
 * Turns the client's drive-and-backslash places on a station folder into opened descriptors and
 * builds the transfers that use them. changeTo, fetch and put resolve at the call: a Refused
 * result becomes the Prepared's refusal at once, and anything else, including Missing, is captured
 * for the deferred run to report. Every folder is reached by walk, which first tries the whole
 * path under the root in one open and only on failure goes name by name through OpenEntry.
 * OpenEntry and LookAt take the exact spelling, else the bytewise least name equal to it ignoring
 * case. Opened descriptors are handed on to FolderFileSource, FolderFileSink, ListingJob and the
 * tree transfers.
 */
#include "folder/FolderStation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QStringTokenizer>

#include "EntryLine.h"
#include "ListingJob.h"
#include "folder/FolderFileSink.h"
#include "folder/FolderFileSource.h"
#include "folder/FolderTreeSink.h"
#include "folder/FolderTreeSource.h"
#include "LocalFileErrors.h"
#include "ResultCodes.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;
using LocalFileErrors::Access;

namespace {

// The refusal carries only a code; no text and no place.
FolderStation::Resolved Refused(qint32 code) {
    FolderStation::Resolved refused;
    refused.outcome = FolderStation::Resolved::Refused;
    refused.code = code;
    return refused;
}
// An empty `text` leaves the wording to the code itself.
FolderStation::Resolved Missing(qint32 code, const QString& text = QString()) {
    FolderStation::Resolved missing;
    missing.outcome = FolderStation::Resolved::Missing;
    missing.code = code;
    missing.text = text;
    return missing;
}
using ResultCodes::BadArguments;
const qint32 AccessDenied = ResultCodes::Failure(Z::Failure::AccessDenied);
const qint32 NotFound = ResultCodes::Failure(Z::Failure::NotFound);
const qint32 OpenFailed = ResultCodes::Failure(Z::Failure::OpenFailed);
const qint32 PathInaccessible = ResultCodes::Failure(Z::Failure::PathInaccessible);

// An empty string counts as ASCII; any byte of 0x80 or more does not.
bool IsAscii(const char* text) {
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
    return true;
}

// Folds only A to Z and is true only when both strings end together: "Tools" and "TOOLSX" differ
// at the end, where one side is at '\0' and the other at 'X'.
bool AsciiEqualIgnoringCase(const char* a, const char* b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

// Only the 52 ASCII letters pass, since a non-ASCII letter is at least 128.
bool IsDriveLetter(QChar c) { return c.isLetter() && c.unicode() < 128; }

// On failure `fd` is empty and `error` holds errno; `name` is set whenever an entry was matched,
// even if opening it then failed.
struct OpenedEntry {
    FileDescriptor fd;
    QString name;  // as the station spells it
    int error = 0;
};

// Opens the entry `name` of `folder`: by its exact name first, and only when
// there is none by one scan for a name that differs in case alone (the least of
// them, so that the answer does not depend on the folder's order).
OpenedEntry OpenEntry(int folder, const QString& name, int flags) {
    OpenedEntry entry;
    entry.fd = BeneathOpen::Open(folder, QFile::encodeName(name), flags);
    if (entry.fd) {
        entry.name = name;
        return entry;
    }
    entry.error = errno;
    // Only a missing name is worth the scan; any other error, ELOOP among them, goes back
    // unchanged so the caller can refuse or report it.
    if (entry.error != ENOENT) return entry;
    QByteArray match;
    // Between two ASCII names, case folding is that of ASCII: compared as bytes,
    // without decoding every name of the folder.
    const QByteArray wanted = QFile::encodeName(name);
    const bool asciiName = IsAscii(wanted.constData());
    const int scanned = BeneathOpen::EachName(folder, [&](const char* raw) {
        // Two ASCII names that differ ignoring ASCII case cannot match, so they are skipped
        // without decoding; any name with a non-ASCII byte goes through Qt's case-insensitive
        // compare.
        if (asciiName && IsAscii(raw) && !AsciiEqualIgnoringCase(raw, wanted.constData())) return;
        const QByteArray candidate(raw);
        // Keeping the least bytes makes the choice order-free: for "readme", both "ReadMe" and
        // "README" match, and "README" wins because 'E' (0x45) is below 'e' (0x65).
        if ((match.isEmpty() || candidate < match) &&
            QFile::decodeName(candidate).compare(name, Qt::CaseInsensitive) == 0)
            match = candidate;
    });
    // A failed scan reports its own errno instead of ENOENT.
    if (!scanned) {
        entry.error = errno;
        return entry;
    }
    // No match: `fd` stays empty and `error` stays ENOENT.
    if (match.isEmpty()) return entry;
    entry.fd = BeneathOpen::Open(folder, match, flags);
    // The matched entry can still fail to open, for example when it went away after the scan.
    entry.error = entry.fd ? 0 : errno;
    entry.name = QFile::decodeName(match);
    return entry;
}

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY;

// Whether the entry `name` of `folder` is there, by its exact spelling, else by
// the least that differs in case alone (then `name` becomes that spelling); its
// status without following a link. `error`: errno when it is not there.
bool LookAt(int folder, QString& name, struct stat* status, int* error) {
    // The status is of the entry itself, so a link shows as a link and put can refuse it.
    if (::fstatat(folder, QFile::encodeName(name).constData(), status, AT_SYMLINK_NOFOLLOW) == 0) return true;
    *error = errno;
    if (*error != ENOENT) return false;
    QByteArray match;
    const QByteArray wanted = QFile::encodeName(name);
    const bool asciiName = IsAscii(wanted.constData());
    // Unlike OpenEntry, a failed scan is not checked: it just finds no match and `error` stays
    // ENOENT.
    BeneathOpen::EachName(folder, [&](const char* raw) {
        if (asciiName && IsAscii(raw) && !AsciiEqualIgnoringCase(raw, wanted.constData())) return;
        const QByteArray candidate(raw);
        if ((match.isEmpty() || candidate < match) &&
            QFile::decodeName(candidate).compare(name, Qt::CaseInsensitive) == 0)
            match = candidate;
    });
    if (match.isEmpty()) return false;
    // The match can vanish between the scan and this look; its errno is then reported.
    if (::fstatat(folder, match.constData(), status, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = errno;
        return false;
    }
    // `name` changes only on success, so the caller then uses the station's spelling.
    name = QFile::decodeName(match);
    return true;
}

}  // namespace

FolderStation::FolderStation(FileDescriptor folder, const QString& name, bool longFileNames, const LineTiming& timing,
                             QObject* parent)
    : Station(parent),
      root_(std::make_shared<const FileDescriptor>(std::move(folder))),
      name_(name),
      longFileNames_(longFileNames),
      timing_(timing) {}

// Each one-character entry that is an ASCII letter and a real folder (not a link to one) sets the
// bit of its upper-case letter: "d" or "D" sets bit 3, value 8.
qint32 FolderStation::driveMask() const {
    qint32 mask = 0;
    BeneathOpen::EachName(root_->get(), [&](const char* raw) {
        struct stat status {};
        // The empty-name test comes first so that raw[1] is never read past the terminator.
        if (raw[0] == '\0' || raw[1] != '\0' || !IsDriveLetter(QLatin1Char(raw[0]))) return;
        if (::fstatat(root_->get(), raw, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode))
            mask |= qint32(1) << (QChar(QLatin1Char(raw[0])).toUpper().unicode() - 'A');
    });
    return mask;
}

Station::Place FolderStation::home() const {
    const qint32 mask = driveMask();
    const int c = 'C' - 'A';
    // C wins when it exists or when there are no drives at all; otherwise the lowest letter, so a
    // mask of 0b1010 (B and D) gives B.
    if (mask & (1 << c) || mask == 0) return {QLatin1Char('C'), {}};
    for (int bit = 0; bit < 26; ++bit)
        if (mask & (1 << bit)) return {QChar(u'A' + bit), {}};
    return {QLatin1Char('C'), {}};
}

// Always succeeds at once; user and password are not looked at.
void FolderStation::dial(const QString&, QString, Done done) { done(0, QString()); }

// A Found walk replies with code 0 and the place as spelled on the station; a Missing one replies
// with its code and text.
Station::Prepared<Station::PlaceAnswer> FolderStation::changeTo(const Place& current, const QString& path) {
    const Resolved target = resolveFolder(current, path);
    Prepared<PlaceAnswer> prepared;
    if (target.outcome == Resolved::Refused) {
        prepared.refusal = target.code;
        prepared.why = QStringLiteral("der Pfad führt aus der Gegenstelle hinaus oder ist ungültig");
        return prepared;
    }
    // The answer is fixed now, so running later replies the walk done at the call.
    prepared.run = [answer = PlaceAnswer{target.code, target.text, target.place}](
                       std::function<void(PlaceAnswer)> reply) { reply(answer); };
    return prepared;
}

Station::Prepared<Station::FileAnswer> FolderStation::fetch(const Place& current, const QString& bareName, bool move) {
    // Held by a shared pointer so the copyable run can move the descriptors out; only the first
    // run gets a source with the file still open.
    auto file = std::make_shared<Resolved>(openFile(current, bareName));
    Prepared<FileAnswer> prepared;
    if (file->outcome == Resolved::Refused) {
        prepared.refusal = file->code;
        prepared.why = QStringLiteral("die Datei führt aus der Gegenstelle hinaus");
        return prepared;
    }
    prepared.run = [file, move, timing = timing_](std::function<void(FileAnswer)> reply) {
        FileAnswer answer;
        if (file->outcome != Resolved::Found) {
            answer.code = file->code;
            answer.text = file->text;
            return reply(std::move(answer));
        }
        // The backslash is put in only below a drive's root, where the place's text is used as it
        // stands.
        const QString separator = file->place.folders.isEmpty() ? QString() : QStringLiteral("\\");
        const QString shown = file->place.text() + separator + file->fileName;
        answer.order.source = std::make_shared<FolderFileSource>(std::move(file->file), std::move(file->folder),
                                                                 file->fileName, shown, file->fileStatus, timing);
        answer.order.sourceName = file->fileName;
        answer.order.sourceShown = shown;
        answer.order.targetName = file->fileName;
        answer.order.removeSource = move;
        answer.order.sourceStatus = file->fileStatus;
        reply(std::move(answer));
    };
    return prepared;
}

QObject* FolderStation::list(const Place& place, const ClientLink& link, const QLocale& locale, LeftOutTold leftOut,
                             Done done) {
    // Failures are reported through `done` before returning, and no job is made.
    Resolved here = openFolder(place);
    if (here.outcome != Resolved::Found) {
        done(here.code, here.text);
        return nullptr;
    }
    auto reader = std::make_unique<EntryLine::FolderReader>(std::move(here.folder), EntryLine::Links::Leave);
    if (!reader->isOpen()) {
        done(PathInaccessible, QString());
        return nullptr;
    }
    auto* job = new ListingJob(std::move(reader), Station::IsListable, link, locale, this);
    connect(job, &ListingJob::leftOut, this, [leftOut](const LeftOut::Record& record) { leftOut(record); });
    connect(job, &ListingJob::finished, this, [done](qint32 code, const QString& text) { done(code, text); });
    job->start();
    return job;
}

std::unique_ptr<TreeSource> FolderStation::fetchTree(const Place& current, TreeSource::Order order) {
    return std::make_unique<FolderTreeSource>(*this, current, std::move(order), timing_);
}

Station::Prepared<Station::PutAnswer> FolderStation::put(const Place& current, const QString& bareName,
                                                        mode_t mask) {
    // The folder is walked now, but the name is looked at only when the request runs.
    auto folder = std::make_shared<Resolved>(walk(current));
    Prepared<PutAnswer> prepared;
    if (folder->outcome == Resolved::Refused) {
        prepared.refusal = folder->code;
        prepared.why = QStringLiteral("der Ordner führt aus der Gegenstelle hinaus");
        return prepared;
    }
    prepared.run = [folder, bareName, mask, timing = timing_](std::function<void(PutAnswer)> reply) {
        PutAnswer answer;
        if (folder->outcome != Resolved::Found) {
            answer.code = folder->code;
            answer.text = folder->text;
            return reply(std::move(answer));
        }
        // What stands at the name: looked at, never followed.
        struct stat status {};
        QString name = bareName;
        int error = 0;
        const bool exists = LookAt(folder->folder.get(), name, &status, &error);
        // The tree is built whatever the look found, because its shown name is needed for the
        // failure texts too.
        auto tree = LocalTree::OfFolder(std::move(folder->folder), folder->place.text(), QLatin1Char('\\'), mask);
        const QString shown = tree->shown({name});
        const qint32 kept = ResultCodes::Failure(Z::Failure::AlreadyExists);
        // Never replaced, whatever the answer: a folder, a link, anything but a file.
        if (exists && S_ISDIR(status.st_mode)) {
            answer.code = kept;
            answer.text = LocalFileErrors::Text(kept, shown, EISDIR, Access::Write);
        } else if (exists && S_ISLNK(status.st_mode)) {
            answer.code = kept;
            answer.text = LocalFileErrors::Text(kept, shown, LocalFileErrors::SymbolicLinkReason());
        } else if (exists && !S_ISREG(status.st_mode)) {
            answer.code = kept;
            answer.text = LocalFileErrors::Text(kept, shown, LocalFileErrors::NotRegularReason());
        } else if (!exists && error != ENOENT) {
            answer.code = PathInaccessible;
            answer.text = LocalFileErrors::Text(PathInaccessible, shown, error, Access::Read);
        } else {
            // Reached for a regular file or no entry at all; `exists` tells the sink which.
            answer.sink = std::make_shared<FolderFileSink>(std::move(tree), name, exists, timing);
        }
        reply(std::move(answer));
    };
    return prepared;
}

Station::TreeSinkAnswer FolderStation::putTree(const Place& current, TreeSink::Order order, mode_t mask) {
    Resolved folder = walk(current);
    // A zero code is turned into PathInaccessible, so a failed walk always answers as a failure.
    if (folder.outcome != Resolved::Found) return {folder.code ? folder.code : PathInaccessible, folder.text, nullptr};
    struct stat status {};
    // The status goes to the order's local side only when fstat succeeds.
    if (::fstat(folder.folder.get(), &status) == 0) order.local->avoid(status);
    return {0, QString(),
            std::make_unique<FolderTreeSink>(
                LocalTree::OfFolder(std::move(folder.folder), folder.place.text(), QLatin1Char('\\'), mask),
                std::move(order), timing_)};
}

FolderStation::Resolved FolderStation::resolveFolder(const Place& current, const QString& path) const {
    // An empty path is refused too, as is one longer than MaxPathLength, before it is read.
    if (path.isEmpty() || path.size() > MaxPathLength) return Refused(BadArguments);
    Place target = current;
    QStringView rest(path);
    // With current C:\A, "d:x" gives D:\x; with current D:\A it gives D:\A\x.
    if (rest.size() >= 2 && rest[1] == QLatin1Char(':') && IsDriveLetter(rest[0])) {
        const QChar drive = rest[0].toUpper();
        rest = rest.mid(2);
        // "D:TOOLS" on another drive starts at its root: one current folder per object.
        if (drive != current.drive) target = Place{drive, {}};
    }
    // A leading backslash starts from the root of the chosen drive.
    if (rest.startsWith(QLatin1Char('\\'))) target.folders.clear();
    // One part at a time: no list of parts beside the path.
    for (const QStringView part : QStringTokenizer(rest, QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        // A part with a forbidden character refuses the whole path, before anything is opened.
        if (HasForbiddenCharacter(part)) return Refused(BadArguments);
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            // Above a drive's root lies this machine, not the station.
            if (target.folders.isEmpty()) return Refused(AccessDenied);
            target.folders.removeLast();
            continue;
        }
        target.folders << part.toString();
    }
    // A place is no longer than a path, so that its text stays bounded however
    // deep a station goes and however often the client changes further down.
    if (target.text().size() > MaxPathLength) return Refused(BadArguments);
    return walk(target);
}

FolderStation::Resolved FolderStation::openFolder(const Place& place) const { return walk(place); }

FolderStation::Resolved FolderStation::openFile(const Place& current, const QString& bareName) const {
    // Anything but a bare name, such as one holding a folder part, is refused before any walk.
    if (!IsBareName(bareName)) return Refused(BadArguments);
    Resolved found = walk(current);
    if (found.outcome != Resolved::Found) return found;
    Resolved file = openFileIn(found.folder.get(), found.place, bareName);
    // The folder's descriptor is kept with the file so that a move can remove the original in that
    // same folder.
    if (file.outcome == Resolved::Found) file.folder = std::move(found.folder);
    return file;
}

FolderStation::Resolved FolderStation::openFileIn(int folder, const Place& place, const QString& bareName) const {
    Resolved found;
    found.place = place;
    OpenedEntry file = OpenEntry(folder, bareName, O_RDONLY);
    const QString separator = place.folders.isEmpty() ? QString() : QStringLiteral("\\");
    // The station's spelling is shown when a match was found, else the name as asked.
    const QString shown = place.text() + separator + (file.name.isEmpty() ? bareName : file.name);
    if (!file.fd) {
        // ELOOP is refused rather than reported missing, so the client cannot go on through a
        // link.
        if (file.error == ELOOP) return Refused(AccessDenied);  // a link, wherever it leads
        if (file.error == ENOENT) return Missing(NotFound);
        return Missing(OpenFailed, LocalFileErrors::Text(OpenFailed, shown, file.error, Access::Read));
    }
    if (::fstat(file.fd.get(), &found.fileStatus) != 0)
        return Missing(OpenFailed, LocalFileErrors::Text(OpenFailed, shown, errno, Access::Read));
    // A folder is answered as not found, like a missing file.
    if (S_ISDIR(found.fileStatus.st_mode)) return Missing(NotFound);
    if (!S_ISREG(found.fileStatus.st_mode))
        return Missing(OpenFailed, LocalFileErrors::Text(OpenFailed, shown, LocalFileErrors::NotRegularReason()));
    found.file = std::move(file.fd);
    found.fileName = file.name;
    return found;
}

FolderStation::Resolved FolderStation::walk(const Place& target) const {
    // The place as the station spells it (what an earlier walk found) is opened
    // in one go; only a name in another case, or a path longer than the kernel
    // takes at once, is looked up name by name.
    QByteArray spelled = QByteArray(1, static_cast<char>(target.drive.unicode()));
    for (const QString& folder : target.folders) spelled += '/' + QFile::encodeName(folder);
    Resolved found;
    found.place = target;
    found.folder = BeneathOpen::Open(root_->get(), spelled, FolderFlags);
    if (found.folder) return found;
    // errno is read before any other call can change it; a link anywhere in the path is refused
    // outright.
    if (errno == ELOOP) return Refused(AccessDenied);
    // Only a missing part, a non-folder on the way or a path too long for one open falls back to
    // the walk name by name.
    if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) {
        const int error = errno;
        return Missing(PathInaccessible, LocalFileErrors::Text(PathInaccessible, target.text(), error, Access::Read));
    }

    // The folders are rebuilt with the spellings found, so a later walk of this place succeeds in
    // one open.
    found.place.folders.clear();
    const auto failed = [&](int error, qint32 missingCode) {
        // A link anywhere on the way is never followed, wherever it leads.
        if (error == ELOOP) return Refused(AccessDenied);
        if (error == ENOENT || error == ENOTDIR) return Missing(missingCode);
        return Missing(PathInaccessible, LocalFileErrors::Text(PathInaccessible, target.text(), error, Access::Read));
    };
    OpenedEntry step = OpenEntry(root_->get(), QString(target.drive), FolderFlags);
    // A missing drive folder is inaccessible, while a missing folder below it is not found.
    if (!step.fd) return failed(step.error, PathInaccessible);
    found.folder = std::move(step.fd);
    for (const QString& folder : target.folders) {
        step = OpenEntry(found.folder.get(), folder, FolderFlags);
        if (!step.fd) return failed(step.error, NotFound);
        found.folder = std::move(step.fd);
        found.place.folders << step.name;
    }
    return found;
}
