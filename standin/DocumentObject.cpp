/*
 * Serves one client's document object on D-Bus. Each bus method shown first checks that the caller
 * is the connection given as creator. It then either answers at once or hands a request to the
 * RequestRunner, whose completion messages reach the client through link_. Remote requests run
 * against station_, which a successful dial sets and which hang-up, line loss or a failed dial
 * drop; connected_ says whether the dial finished. localDir_, remoteDir_, leftOut_ and
 * clientLocale_ are read and updated by listing, changing and copying requests. While a request
 * runs, a new one is refused as Busy.
 */
#include "DocumentObject.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include "ClientLocale.h"
#include "Dialling.h"
#include "EntryLine.h"
#include "FileNames.h"
#include "ListingJob.h"
#include "LocalFileErrors.h"
#include "LocaleDateTime.h"
#include "LocalSide.h"
#include "LocalTree.h"
#include "ManyFilesJob.h"
#include "PhoneBook.h"
#include "ResultCodes.h"
#include "ServerTexts.h"
#include "Station.h"
#include "StationRequest.h"
#include "TransferJob.h"
#include "UploadFilesJob.h"
#include "UploadJob.h"
#include "ZarnikDataServer.h"
#include "documentadaptor.h"
#include "remote/SecretWipe.h"

namespace Z = ZarnikDataServer;

namespace {

// 0 means the request was started, or GetInfo succeeded; the request's outcome comes later in its
// completion message.
const int Accepted = 0;
using ResultCodes::BadArguments;
// These codes are returned synchronously by the bus methods, before anything starts.
const int Busy = Z::MakeResult(Z::ResultClass::Busy, 0);
const int NotConnected = Z::MakeResult(Z::ResultClass::ServerText, ServerTexts::Detail::NotConnected);

// Which message ends which request (Connect 3 and Disconnect 4 are fixed).
namespace Completion {
// The single-file requests (Copy, Move) and CopyFiles share these completion messages.
constexpr qint16 Directory = 5;
constexpr qint16 ChangeDirectory = 6;
constexpr qint16 Copy = 7;
constexpr qint16 Move = 8;
}  // namespace Completion

using ResultCodes::Failure;

// Overloads are chosen by argument type: a QString is cut to ClientLink::MaxTextLength, and any
// other value goes as it is.
QDBusVariant Value(const QVariant& value) { return QDBusVariant(value); }
QDBusVariant Value(const QString& text) { return QDBusVariant(ClientLink::Bounded(text)); }
// The empty variant travels as a variant holding an empty array of variants.
QDBusVariant Empty() { return QDBusVariant(QVariant::fromValue(QVariantList())); }

// A detail number of GetInfo 0x600: an integer of any width within 0 to 0xFFFF;
// nothing for anything else, so that 65537 never passes for detail 1.
std::optional<uint16_t> DetailIn(const QVariant& value) {
    constexpr qulonglong LastDetail = 0xFFFF;
    // Unsigned types are compared directly; signed types first reject negatives. So an Int of -1
    // and a UInt of 70000 both give nothing, while a UChar of 7 gives 7. Doubles, strings and
    // bools fall to default.
    switch (value.typeId()) {
        case QMetaType::UShort: case QMetaType::UInt: case QMetaType::ULongLong: case QMetaType::UChar:
            if (value.toULongLong() <= LastDetail) return static_cast<uint16_t>(value.toULongLong());
            return std::nullopt;
        case QMetaType::Short: case QMetaType::Int: case QMetaType::LongLong: case QMetaType::SChar:
        case QMetaType::Char: {
            const qlonglong number = value.toLongLong();
            if (number >= 0 && static_cast<qulonglong>(number) <= LastDetail) return static_cast<uint16_t>(number);
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

using ServerTexts::Quoted;

// Names a side in the journal's German text. An unknown value is shown with its number.
QString SideText(short side) {
    switch (side) {
        case Z::Side::ChangeLocal: case Z::Side::ListLocal: return QStringLiteral("lokal");
        case Z::Side::ChangeRemote: case Z::Side::ListRemote: return QStringLiteral("auf der Gegenstelle");
        default: return QStringLiteral("auf der unbekannten Seite %1").arg(side);
    }
}

}  // namespace

// localDir_ starts as the server's current directory and clientLocale_ as the user locale, until
// learnClientLocale's answer arrives.
DocumentObject::DocumentObject(const ServerContext& context, const QString& creator, QObject* parent)
    : QObject(parent),
      context_(context),
      creator_(creator),
      link_(context.bus),
      runner_(link_),
      localDir_(QDir::currentPath()),
      clientLocale_(platform::UserLocale()) {
    // The adaptors are children of this object and export its methods on three interfaces.
    new DocumentAdaptor(this);
    new FilesAdaptor(this);
    new ObjectAdaptor(this);
    learnClientLocale();
    // The end of each request is journalled: code 0 as done, any other code with its failure text.
    connect(&runner_, &RequestRunner::finished, this, [this](const QString& what, qint32 code) {
        emit activity(code == 0 ? QStringLiteral("%1 ist erledigt").arg(what)
                                : QStringLiteral("%1 ist fehlgeschlagen: %2").arg(what, ServerTexts::FailureText(code)));
    });
}

// Runs the same shutdown as Release, so a running request is stopped however the object ends.
DocumentObject::~DocumentObject() { shutDown(); }

void DocumentObject::shutDown() {
    // Once shutDown_ is set, callerIsCreator refuses every later call with UnknownObject.
    shutDown_ = true;
    runner_.shutDown();
}

void DocumentObject::learnClientLocale() {
    // Asked of the bus without waiting: its answer arrives before the client's
    // next call, which the bus routes after it.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionCredentials"));
    // creator_ is a unique bus name, so the credentials belong to exactly that connection.
    ask << creator_;
    auto* watcher = new QDBusPendingCallWatcher(context_.bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* self) {
        self->deleteLater();
        const QDBusMessage reply = self->reply();
        // A failed call, an unexpected reply, a missing uid or pid, or an unreadable environment
        // each leave clientLocale_ as it was.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return;
        const QVariantMap credentials = qdbus_cast<QVariantMap>(reply.arguments().first());
        bool known = false;
        const uint user = credentials.value(QStringLiteral("UnixUserID")).toUInt(&known);
        // Another user's process is not ours to read: its listings keep our locale.
        if (!known || user != ::getuid()) return;
        const uint pid = credentials.value(QStringLiteral("ProcessID")).toUInt(&known);
        if (!known) return;
        // The pid is the client's process as the bus daemon knows it; OfProcess reads its /proc
        // environment.
        if (const std::optional<QLocale> locale = ClientLocale::OfProcess(pid)) {
            clientLocale_ = *locale;
            emit activity(QStringLiteral("Schreibt Datumsangaben für diesen Client im Gebietsschema %1")
                              .arg(locale->name()));
        }
    });
}

// Progress of the running transfer is looked up in a fixed order: many-file download, many-file
// upload, single upload, single download. For the many-file jobs, progress() is read as bytes
// done, bytes known, files ended and files known. For example, {4096, 8192, 1, 3} gives "1 von 3
// Dateien" with 4096 of 8192 bytes. The indexing needs at least four entries.
std::optional<DocumentObject::Transfer> DocumentObject::runningTransfer() const {
    if (const ManyFilesJob* files = runner_.manyFiles()) {
        const QList<qlonglong> progress = files->progress();
        return Transfer{QStringLiteral("%1 von %2 Dateien").arg(ServerTexts::Number(progress[2]), ServerTexts::Number(progress[3])), progress[0],
                        progress[1]};
    }
    if (const UploadFilesJob* files = runner_.uploadFiles()) {
        const QList<qlonglong> progress = files->progress();
        return Transfer{QStringLiteral("%1 von %2 Dateien").arg(ServerTexts::Number(progress[2]), ServerTexts::Number(progress[3])), progress[0],
                        progress[1]};
    }
    if (const UploadJob* upload = runner_.upload()) return Transfer{upload->name(), upload->bytesDone(), upload->bytesTotal()};
    const TransferJob* job = runner_.transfer();
    if (!job) return std::nullopt;
    return Transfer{job->name(), job->bytesDone(), job->bytesTotal()};
}

// On false, an error reply has already been sent, so the bus discards the calling method's return
// value.
bool DocumentObject::callerIsCreator() {
    if (shutDown_) {
        sendErrorReply(QDBusError::UnknownObject, QStringLiteral("Das Objekt wurde freigegeben"));
        return false;
    }
    // Only the exact unique name given at construction passes. Another connection of the same
    // process or user is refused.
    if (message().service() == creator_) return true;
    // Another connection may not drive, watch or release this client's work.
    emit activity(QStringLiteral("Client %1 wollte %2 aufrufen und wurde abgewiesen: das Objekt gehört einem "
                                 "anderen Client")
                      .arg(message().service(), message().member()));
    sendErrorReply(QDBusError::AccessDenied,
                   QStringLiteral("Das Objekt gehört einem anderen Client (%1)").arg(creator_));
    return false;
}

// Journals the reason and passes the code through, so callers can return it directly.
int DocumentObject::refused(int code, const QString& why) {
    emit activity(QStringLiteral("Abgelehnt: %1").arg(why));
    return code;
}

// Busy is checked before NotConnected, so a request that needs a line is answered Busy while
// another runs. The result is 0 when neither applies, which lets callers write "if (const int c =
// refusal(...)) return c;".
int DocumentObject::refusal(bool needsConnection) {
    if (runner_.isRunning()) return refused(Busy, QStringLiteral("es läuft noch ein Auftrag"));
    if (needsConnection && !connected()) return refused(NotConnected, QStringLiteral("keine Verbindung zur Gegenstelle"));
    return Accepted;
}

void DocumentObject::SetClientId(const QDBusObjectPath& handler) {
    if (!callerIsCreator()) return;
    // The handler lives on the caller's own connection.
    link_.setHandler(message().service(), handler.path());
    emit activity(QStringLiteral("Meldet sich an und empfängt Nachrichten unter %1").arg(Quoted(handler.path())));
}

int DocumentObject::Connect(const QString& number, const QString& param2, const QString& param3, short) {
    if (!callerIsCreator()) return 0;
    // Param3 may be a password: its characters are cleared where they lie once
    // it is no longer needed, in every copy that shares them (SecretWipe.h).
    if (!param3.isEmpty()) SecretWipe::KeepFromDumps();
    QString password = param3;
    // The guard wipes the password on each early return below. It is dismissed only once the
    // request's lambda holds its own copy.
    auto wipe = qScopeGuard([&password] { SecretWipe::Wipe(password); });
    emit activity(QStringLiteral("Möchte die Nummer %1 wählen").arg(Quoted(number)));
    // The checks run in this order: busy, lengths, a number Dialling takes, an existing line. Each
    // refusal returns before anything is dialled.
    if (const int busy = refusal(false)) return busy;
    if (number.size() > MaxNumberLength || param2.size() > Station::MaxPathLength ||
        param3.size() > Station::MaxPathLength)
        return refused(BadArguments, QStringLiteral("die Nummer oder ihre Zusätze sind zu lang"));
    if (!Dialling::Takes(number))
        return refused(BadArguments, QStringLiteral("die Nummer enthält keine Ziffer und nennt keinen Rechner"));
    if (connected())
        return refused(Z::MakeResult(Z::ResultClass::ServerText, ServerTexts::Detail::AlreadyConnected),
                       QStringLiteral("es besteht bereits eine Verbindung"));
    // Dial runs synchronously here, so phone-book errors are known now; they are acted on only
    // inside the request.
    PhoneBook::Dialled dialled = Dialling::Dial(context_, number);
    // The simulated dialling time, unless the station's line takes its own.
    const int delay = dialled.station ? dialled.station->dialMs() : context_.timing.dialMs;
    // From here the lambda's copy carries the wiping, through its own guard when the lambda runs.
    wipe.dismiss();
    runner_.start(QStringLiteral("Wählen von %1").arg(Quoted(number)), Z::Message::ConnectFinished, delay,
                  [this, dialled, param2, password]() mutable {
                      const auto wiped = qScopeGuard([&password] { SecretWipe::Wipe(password); });
                      // A phone-book read error reports OpenFailed with the failing path and
                      // errno. No error and no station means no entry answered the number, which
                      // is NoAnswer.
                      if (dialled.error) {
                          const qint32 code = Failure(Z::Failure::OpenFailed);
                          return runner_.finish(code, LocalFileErrors::Text(code, dialled.failedPath, dialled.error,
                                                                            LocalFileErrors::Access::Read));
                      }
                      if (!dialled.station) return runner_.finish(Failure(Z::Failure::NoAnswer));
                      // dial() takes over; the request stays open until the station answers.
                      dial(std::move(dialled.station), param2, std::move(password));
                  },
                  true);
    return Accepted;
}

int DocumentObject::Disconnect() {
    if (!callerIsCreator()) return 0;
    emit activity(QStringLiteral("Möchte auflegen"));
    if (const int refusedCode = refusal(true)) return refusedCode;
    // The line drops now; hanging up only takes its time to report.
    const int delay = station_->hangUpMs();
    // dropStation() resets station_, which is why the hang-up delay was read above.
    dropStation();
    runner_.start(QStringLiteral("Auflegen"), Z::Message::ConnectionEnded, delay,
                  [this] { runner_.finish(0); });
    return Accepted;
}

int DocumentObject::Abort() {
    if (!callerIsCreator()) return 0;
    emit activity(QStringLiteral("Möchte den laufenden Auftrag abbrechen"));
    // The running request ends with its own message; Abort sends none.
    if (!runner_.abort())
        return refused(Z::MakeResult(Z::ResultClass::ServerText, ServerTexts::Detail::NothingToAbort),
                       QStringLiteral("es läuft kein Auftrag"));
    return Accepted;
}

int DocumentObject::Directory(short side) {
    if (!callerIsCreator()) return 0;
    emit activity(QStringLiteral("Möchte das Verzeichnis %1 lesen").arg(SideText(side)));
    if (const int busy = refusal(false)) return busy;
    // The local listing needs no line. Any other side must be ListRemote and then needs a line.
    // leftOut_ is cleared as the listing starts, so GetInfo reports only this listing's left-out
    // entries.
    if (side == Z::Side::ListLocal) {
        leftOut_ = LeftOut::Record();
        runner_.start(QStringLiteral("Lesen des lokalen Verzeichnisses"), Completion::Directory, 0,
                      [this] { listLocal(); });
        return Accepted;
    }
    if (side != Z::Side::ListRemote) return refused(BadArguments, QStringLiteral("unbekannte Seite %1").arg(side));
    // The remote listing starts after the station's turnaround time.
    if (const int refusedCode = refusal(true)) return refusedCode;
    leftOut_ = LeftOut::Record();
    runner_.start(QStringLiteral("Lesen des Verzeichnisses der Gegenstelle"), Completion::Directory,
                  station_->turnaroundMs(), [this] { listRemote(); });
    return Accepted;
}

void DocumentObject::listLocal() {
    // The folder is opened as a descriptor and handed to the reader, which lists through it.
    FileDescriptor folder(
        ::open(QFile::encodeName(localDir_).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!folder) {
        const qint32 code = Failure(Z::Failure::PathInaccessible);
        return runner_.finish(code, LocalFileErrors::Text(code, localDir_, errno, LocalFileErrors::Access::Read));
    }
    auto reader = std::make_unique<EntryLine::FolderReader>(std::move(folder), EntryLine::Links::Follow);
    // The reader can still fail on the open descriptor; that is reported like a failed open, with
    // the errno it left.
    if (!reader->isOpen()) {
        const qint32 code = Failure(Z::Failure::PathInaccessible);
        return runner_.finish(code, LocalFileErrors::Text(code, localDir_, errno, LocalFileErrors::Access::Read));
    }
    sendEntries(std::move(reader));
}

void DocumentObject::listRemote() {
    QObject* job = station_->list(
        remoteDir_, link_, clientLocale_, [this](const LeftOut::Record& record) { keepLeftOut(record); },
        [this](qint32 code, const QString& text) { runner_.finish(code, text); });
    // The station may return no job; only a returned job is adopted by the runner.
    if (job) runner_.adopt(job);
}

void DocumentObject::sendEntries(std::unique_ptr<EntryLine::FolderReader> reader) {
    auto* job = new ListingJob(std::move(reader), EntryLine::CanCarry, link_, clientLocale_, this);
    runner_.adopt(job);
    connect(job, &ListingJob::leftOut, this, &DocumentObject::keepLeftOut);
    // The job's finished signal goes straight to the runner, ending the Directory request with the
    // job's code and text.
    connect(job, &ListingJob::finished, &runner_, &RequestRunner::finish);
    job->start();
}

// Replaces the record as a whole; only a non-empty one is journalled.
void DocumentObject::keepLeftOut(const LeftOut::Record& record) {
    leftOut_ = record;
    if (!record.isEmpty()) emit activity(record.journalLine());
}

int DocumentObject::ChangeDirectory(short side, const QString& path) {
    if (!callerIsCreator()) return 0;
    emit activity(QStringLiteral("Möchte %1 nach %2 wechseln").arg(SideText(side), Quoted(path)));
    if (const int busy = refusal(false)) return busy;
    if (path.isEmpty()) return refused(BadArguments, QStringLiteral("leerer Pfad"));
    // Refused before anything looks at the parts: a path is never split when
    // it is longer than any path either side can have.
    if (path.size() > Station::MaxPathLength)
        return refused(BadArguments, QStringLiteral("der Pfad ist länger als %1 Zeichen")
                                                .arg(ServerTexts::Number(Station::MaxPathLength)));
    if (side == Z::Side::ChangeLocal) {
        runner_.start(QStringLiteral("Lokaler Wechsel nach %1").arg(Quoted(path)), Completion::ChangeDirectory,
                      0, [this, path] {
                          const LocalSide::Resolved target = LocalSide::ChangeTo(context_.driveC, localDir_, path);
                          // The path is resolved against drive C and the current local directory.
                          // localDir_ changes only on success, so a failed change leaves it as it
                          // was.
                          if (target.code == 0) localDir_ = target.path;
                          runner_.finish(target.code);
                      });
        return Accepted;
    }
    if (side != Z::Side::ChangeRemote) return refused(BadArguments, QStringLiteral("unbekannte Seite %1").arg(side));
    if (const int refusedCode = refusal(true)) return refusedCode;
    // The station prepares the change synchronously, so a path it rejects is refused now, with its
    // own code and reason, before any request starts.
    Station::Prepared<Station::PlaceAnswer> change = station_->changeTo(remoteDir_, path);
    if (change.refusal) return refused(change.refusal, change.why);
    runner_.start(QStringLiteral("Wechsel auf der Gegenstelle nach %1").arg(Quoted(path)),
                  Completion::ChangeDirectory, station_->turnaroundMs(), [this, run = std::move(change.run)] {
                      // The QPointer becomes null once the request object is gone, so a late
                      // answer marks it done only while it still exists.
                      QPointer<StationRequest> request = trackStationWork();
                      run([this, request](const Station::PlaceAnswer& answer) {
                          if (request) request->done = true;
                          // remoteDir_ moves only on success.
                          if (answer.code == 0) remoteDir_ = answer.place;
                          runner_.finish(answer.code, answer.text);
                      });
                  });
    return Accepted;
}

// Upload goes to upload(). Every other side, valid or not, goes to download(), which refuses
// anything but Download.
int DocumentObject::Copy(short side, const QString& fileName) {
    return side == Z::Side::Upload ? upload(fileName, false) : download(side, fileName, false);
}

int DocumentObject::Move(short side, const QString& fileName) {
    return side == Z::Side::Upload ? upload(fileName, true) : download(side, fileName, true);
}

int DocumentObject::download(short side, const QString& fileName, bool move) {
    if (!callerIsCreator()) return 0;
    emit activity(move ? QStringLiteral("Möchte %1 von der Gegenstelle holen und dort löschen").arg(Quoted(fileName))
                       : QStringLiteral("Möchte %1 von der Gegenstelle kopieren").arg(Quoted(fileName)));
    if (const int busy = refusal(false)) return busy;
    if (side != Z::Side::Download) return refused(BadArguments, QStringLiteral("unbekannte Seite %1").arg(side));
    // The name is checked before the line. With no connection, a name with a path is therefore
    // BadArguments rather than NotConnected.
    if (!Station::IsNameIn(remoteDir_, fileName))
        return refused(BadArguments, QStringLiteral("kein einzelner Dateiname (leer, mit Pfad, Platzhaltern "
                                                    "oder länger als %1 Zeichen)")
                                         .arg(ServerTexts::Number(Station::MaxNameLength)));
    // Only after the argument checks is the line required.
    if (const int refusedCode = refusal(true)) return refusedCode;
    Station::Prepared<Station::FileAnswer> fetch = station_->fetch(remoteDir_, fileName, move);
    if (fetch.refusal) return refused(fetch.refusal, fetch.why);
    const qint16 completion = move ? Completion::Move : Completion::Copy;
    const QString what = move ? QStringLiteral("Verschieben von %1").arg(Quoted(fileName))
                              : QStringLiteral("Kopieren von %1").arg(Quoted(fileName));
    runner_.start(what, completion, station_->turnaroundMs(), [this, run = std::move(fetch.run)] {
        QPointer<StationRequest> request = trackStationWork();
        run([this, request](Station::FileAnswer answer) {
            if (request) request->done = true;
            if (answer.code != 0) return runner_.finish(answer.code, answer.text);
            // The target is localDir_ as it stands when the answer arrives. No other request can
            // change it meanwhile, because a second one is refused as Busy.
            answer.order.targetDir = localDir_;
            auto* job = new TransferJob(std::move(answer.order), link_, this);
            runner_.adopt(job);
            connect(job, &TransferJob::finished, &runner_, &RequestRunner::finish);
            job->start();
        });
    });
    return Accepted;
}

// The creator check below covers only the download side.
int DocumentObject::CopyFiles(short side, const QStringList& names, uint flags) {
    if (side == Z::Side::Upload) return uploadFiles(names, flags);
    if (!callerIsCreator()) return 0;
    const bool move = flags & Z::FilesFlag::Move;
    emit activity(move ? QStringLiteral("Möchte %1 Namen von der Gegenstelle holen und dort löschen").arg(ServerTexts::Number(names.size()))
                       : QStringLiteral("Möchte %1 Namen von der Gegenstelle kopieren").arg(ServerTexts::Number(names.size())));
    if (const int busy = refusal(false)) return busy;
    if (side != Z::Side::Download) return refused(BadArguments, QStringLiteral("unbekannte Seite %1").arg(side));
    if (flags & ~Z::FilesFlag::All) return refused(BadArguments, QStringLiteral("unbekannte Schalter %1").arg(flags));
    // Names are checked in the notation of the remote directory: the machine's own when remoteDir_
    // is own(), otherwise the station's.
    if (const QString why = FileNames::Refusal(names, remoteDir_.own() ? FileNames::Notation::Machine
                                                                         : FileNames::Notation::Station);
        !why.isEmpty())
        return refused(BadArguments, why);
    if (const int refusedCode = refusal(true)) return refusedCode;
    const bool walk = flags & Z::FilesFlag::Tree;
    // Only a tree walk clears leftOut_ when the request is made; without Tree, the previous record
    // stays until the job reports one.
    if (walk) leftOut_ = LeftOut::Record();
    const QString what = move ? QStringLiteral("Verschieben von %1 Namen").arg(ServerTexts::Number(names.size()))
                              : QStringLiteral("Kopieren von %1 Namen").arg(ServerTexts::Number(names.size()));
    runner_.start(what, move ? Completion::Move : Completion::Copy, station_->turnaroundMs(),
                  [this, names, move, walk, goOn = bool(flags & Z::FilesFlag::GoOn)] {
                      // The local directory is opened for the files this request writes, with the
                      // client's file mask. A failure is reported with errno, as for a listing.
                      auto local = LocalTree::Open(localDir_, link_.fileMask());
                      if (!local) {
                          const qint32 code = Failure(Z::Failure::PathInaccessible);
                          return runner_.finish(
                              code, LocalFileErrors::Text(code, localDir_, errno, LocalFileErrors::Access::Write));
                      }
                      // One Shared object goes both to the station's source and to the job.
                      auto shared = std::make_shared<TreeSource::Shared>();
                      ManyFilesJob::Order order;
                      order.source = station_->fetchTree(remoteDir_, {names, walk, move, local, shared});
                      // fetchTree may give no source; the request then ends with PathInaccessible.
                      if (!order.source) return runner_.finish(Failure(Z::Failure::PathInaccessible));
                      order.local = local;
                      order.shared = shared;
                      order.names = names.size();
                      order.move = move;
                      order.goOn = goOn;
                      auto* job = new ManyFilesJob(std::move(order), link_, this);
                      runner_.adopt(job);
                      connect(job, &ManyFilesJob::leftOut, this, &DocumentObject::keepLeftOut);
                      connect(job, &ManyFilesJob::finished, &runner_, &RequestRunner::finish);
                      job->start();
                  });
    return Accepted;
}

// result starts at Accepted. Each case returns a value with result 0, or sets BadArguments with
// the empty variant. The remote-only cases break out to NotConnected when no line is up.
QDBusVariant DocumentObject::GetInfo(short code, const QDBusVariant& valueIn, int& result) {
    result = Accepted;
    if (!callerIsCreator()) return Empty();
    // Read once, so every case sees the same connection state.
    const bool connected = this->connected();
    switch (code) {
        case Z::Info::Status: return Value(runner_.statusBits());
        case Z::Info::LocalDirectory: return Value(localDir_);
        case Z::Info::LocalDrives: return Value(LocalSide::DriveMask());
        case Z::Info::RemoteName:
            if (connected) return Value(station_->name());
            break;
        case Z::Info::RemoteDirectory:
            if (connected) return Value(remoteDir_.text());
            break;
        case Z::Info::LongFileNames:
            // A machine's own notation takes every name its files may have.
            if (connected) return Value(station_->longFileNames() || remoteDir_.own());
            break;
        case Z::Info::RemoteDrives:
            if (connected) return Value(station_->driveMask());
            break;
        case Z::Info::TransferProgress: {
            // Bytes done and total of the download on the line once its size is
            // known, or of the one that arrived last until the next request; an
            // empty array otherwise.
            // A download of many files answers four numbers: bytes done and known,
            // files ended and known.
            QList<qlonglong> progress;
            // Sources are tried in order: single download, many-file download, single upload,
            // many-file upload, then the last arrived transfer. A single transfer whose size is
            // not yet known gives an empty array.
            if (const TransferJob* job = runner_.transfer()) {
                if (job->sizeKnown()) progress = {job->bytesDone(), job->bytesTotal()};
            } else if (const ManyFilesJob* files = runner_.manyFiles()) {
                progress = files->progress();
            } else if (const UploadJob* upload = runner_.upload()) {
                if (upload->sizeKnown()) progress = {upload->bytesDone(), upload->bytesTotal()};
            } else if (const UploadFilesJob* uploads = runner_.uploadFiles()) {
                progress = uploads->progress();
            } else if (const auto arrived = runner_.arrivedTransfer()) {
                progress = *arrived;
            }
            return Value(QVariant::fromValue(progress));
        }
        case Z::Info::ManyFiles:
            // Many files in one request (CopyFiles) are taken.
            return Empty();
        case Z::Info::EntryBatches:
            // The client takes a listing's entries in batches (true) or one message each (false).
            if (valueIn.variant().typeId() != QMetaType::Bool) {
                result = BadArguments;
                return Empty();
            }
            link_.setEntryBatches(valueIn.variant().toBool());
            return Empty();
        case Z::Info::ClientUmask: {
            // The client's umask, for the permissions of every file made for it.
            const QVariant mask = valueIn.variant();
            // Accepts an Int from 0 to 0777 (511). A value of 512, or 18 sent as a uint, is
            // refused.
            if (mask.typeId() != QMetaType::Int || mask.toInt() < 0 || mask.toInt() > 0777) {
                result = BadArguments;
                return Empty();
            }
            link_.setFileMask(static_cast<mode_t>(mask.toInt()));
            return Empty();
        }
        case Z::Info::LeftOutEntries: {
            // The number, then the names and the reasons of those the record names.
            QStringList names, reasons;
            for (const LeftOut::Named& named : leftOut_.named()) {
                names << named.name;
                reasons << LeftOut::ReasonText(named.reason);
            }
            // The answer is one list: the count as a 64-bit integer, then the names and the
            // reasons as two string lists.
            return Value(QVariantList{QVariant::fromValue<qlonglong>(leftOut_.count()), names, reasons});
        }
        case Z::Info::ErrorText: {
            // A detail for which DetailText has no text is refused just like a number out of
            // range.
            const std::optional<uint16_t> detail = DetailIn(valueIn.variant());
            const QString text = detail ? ServerTexts::DetailText(*detail) : QString();
            if (!text.isEmpty()) return Value(text);
            result = BadArguments;
            return Empty();
        }
        default:
            result = BadArguments;
            return Empty();
    }
    // Reached only through the remote-only cases' break, when no line is up.
    result = NotConnected;
    return Empty();
}

void DocumentObject::Release() {
    if (!callerIsCreator()) return;
    shutDown();
    // shutDown comes before the signal, so every later call is refused even if the object is
    // deleted only afterwards.
    emit activity(QStringLiteral("Gibt das Objekt frei"));
    emit releaseRequested();
}

// connected_ stays false until the dial succeeds.
void DocumentObject::dial(std::shared_ptr<Station> station, const QString& user, QString password) {
    station_ = std::move(station);
    connected_ = false;
    Station* dialled = station_.get();
    // The line can be lost while dialling; stationLost then drops the station and ends the
    // request.
    connect(dialled, &Station::lineLost, this, &DocumentObject::stationLost);
    connect(dialled, &Station::activity, this, &DocumentObject::activity);
    // Aborted while dialling: the half-made connection goes with the request.
    QPointer<StationRequest> request = trackStationWork([this, dialled] {
        // An abandon that comes after another station has replaced this one leaves that station
        // alone.
        if (station_.get() == dialled) dropStation();
    });
    runner_.stillDialling();
    dialled->dial(user, std::move(password), [this, dialled, request](qint32 code, const QString& text) {
        // On failure the station is dropped before the request finishes.
        if (request) request->done = true;
        if (code != 0) {
            dropStation();
            return runner_.finish(code, text);
        }
        connected_ = true;
        // The remote directory starts at the station's home.
        remoteDir_ = dialled->home();
        emit activity(QStringLiteral("Verbunden mit %1").arg(Quoted(dialled->name())));
        if (!text.isEmpty()) emit activity(QStringLiteral("Auf %1: %2").arg(Quoted(dialled->name()), Quoted(text)));
        runner_.finish(0);
    });
}

// The request object is a child of this object and is adopted by the runner. Callers hold it
// through a QPointer, so a late answer after it is gone does not touch it.
StationRequest* DocumentObject::trackStationWork(std::function<void()> abandoned) {
    auto* request = new StationRequest(station_.get(), std::move(abandoned), this);
    runner_.adopt(request);
    return request;
}

void DocumentObject::dropStation() {
    if (station_) {
        station_->cancel();
        // Cancels first, then removes every connection from the station to this object, so signals
        // emitted during its teardown no longer reach it. With no station, only connected_ is
        // cleared.
        station_->disconnect(this);
    }
    station_.reset();
    connected_ = false;
}

void DocumentObject::stationLost(qint32 code, const QString& text) {
    // Read before dropStation clears it. A line lost while dialling ends the dial request but
    // sends no ConnectionEnded.
    const bool wasConnected = connected_;
    emit activity(QStringLiteral("Die Verbindung ist beendet: %1").arg(Quoted(text)));
    dropStation();
    // The running request fails first, then the line's end is reported.
    if (runner_.isRunning()) runner_.finish(code, text);
    // ConnectionEnded carries the code as lParam and the text as vParam.
    if (wasConnected) link_.post(Z::Message::ConnectionEnded, code, text);
}
