#include "DocumentObject.h"

#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>

#include "EntryLine.h"
#include "LocalSide.h"
#include "ServerTexts.h"
#include "TransferJob.h"
#include "ZarnikDataServer.h"
#include "documentadaptor.h"

namespace Z = ZarnikDataServer;

namespace {

const int Accepted = 0;
const int BadArguments = Z::MakeResult(Z::ResultClass::BadArguments, 0);
const int Busy = Z::MakeResult(Z::ResultClass::Busy, 0);
const int NotConnected = Z::MakeResult(Z::ResultClass::ServerText, ServerTexts::Detail::NotConnected);

// Which message ends which request (Connect 3 and Disconnect 4 are fixed).
namespace Completion {
constexpr qint16 Directory = 5;
constexpr qint16 ChangeDirectory = 6;
constexpr qint16 Copy = 7;
constexpr qint16 Move = 8;
}  // namespace Completion

int Failure(uint16_t detail) { return Z::MakeResult(Z::ResultClass::KnownFailure, detail); }

QDBusVariant Value(const QVariant& value) { return QDBusVariant(value); }
// The empty variant travels as a variant holding an empty array of variants.
QDBusVariant Empty() { return QDBusVariant(QVariant::fromValue(QVariantList())); }

std::optional<int> IntegerIn(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Short: case QMetaType::UShort: case QMetaType::Int: case QMetaType::UInt:
        case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::UChar:
        case QMetaType::SChar: case QMetaType::Char:
            return value.toInt();
        default:
            return std::nullopt;
    }
}

}  // namespace

DocumentObject::DocumentObject(const ServerContext& context, const QString& creator, QObject* parent)
    : QObject(parent),
      context_(context),
      creator_(creator),
      link_(context.bus),
      runner_(link_),
      localDir_(QDir::currentPath()) {
    new DocumentAdaptor(this);
    new ObjectAdaptor(this);
    connect(&runner_, &RequestRunner::finished, this, [this](const QString& what, qint32 code) {
        emit activity(code == 0 ? QStringLiteral("%1: fertig").arg(what)
                                : QStringLiteral("%1: %2").arg(what, ServerTexts::FailureText(code)));
    });
}

DocumentObject::~DocumentObject() { shutDown(); }

void DocumentObject::shutDown() {
    shutDown_ = true;
    runner_.shutDown();
}

bool DocumentObject::callerIsCreator() {
    if (shutDown_) {
        sendErrorReply(QDBusError::UnknownObject, QStringLiteral("Das Objekt wurde freigegeben"));
        return false;
    }
    if (message().service() == creator_) return true;
    // Another connection may not drive, watch or release this client's work.
    sendErrorReply(QDBusError::AccessDenied,
                   QStringLiteral("Das Objekt gehört einem anderen Client (%1)").arg(creator_));
    return false;
}

int DocumentObject::refusal(bool needsConnection) const {
    if (runner_.isRunning()) return Busy;
    if (needsConnection && !station_) return NotConnected;
    return Accepted;
}

void DocumentObject::SetClientId(const QDBusObjectPath& handler) {
    if (!callerIsCreator()) return;
    // The handler lives on the caller's own connection.
    link_.setHandler(message().service(), handler.path());
    emit activity(QStringLiteral("Client %1 meldet sich an").arg(creator_));
}

int DocumentObject::Connect(const QString& number, const QString&, const QString&, short) {
    if (!callerIsCreator()) return 0;
    emit activity(QStringLiteral("Connect \"%1\"").arg(number));
    if (runner_.isRunning()) return Busy;
    if (Station::Digits(number).isEmpty()) return BadArguments;
    if (station_) return Z::MakeResult(Z::ResultClass::ServerText, ServerTexts::Detail::AlreadyConnected);
    runner_.start(QStringLiteral("Wählen %1").arg(number), Z::Message::ConnectFinished,
                  context_.timing.dialMs,
                  [this, number] {
                      station_ = Station::Dial(context_.stationsDir, number);
                      if (!station_) return runner_.finish(Failure(Z::Failure::NoAnswer));
                      remoteDir_ = station_->home();
                      emit activity(QStringLiteral("Verbunden mit %1").arg(station_->name()));
                      runner_.finish(0);
                  },
                  true);
    return Accepted;
}

int DocumentObject::Disconnect() {
    if (!callerIsCreator()) return 0;
    emit activity(QStringLiteral("Disconnect"));
    if (const int refused = refusal(true)) return refused;
    // The line drops now; hanging up only takes its time to report.
    station_.reset();
    runner_.start(QStringLiteral("Auflegen"), Z::Message::ConnectionEnded, context_.timing.hangUpMs,
                  [this] { runner_.finish(0); });
    return Accepted;
}

int DocumentObject::Abort() {
    if (!callerIsCreator()) return 0;
    emit activity(QStringLiteral("Abort"));
    // The running request ends with its own message; Abort sends none.
    if (!runner_.abort())
        return Z::MakeResult(Z::ResultClass::ServerText, ServerTexts::Detail::NothingToAbort);
    return Accepted;
}

int DocumentObject::Directory(short side) {
    if (!callerIsCreator()) return 0;
    emit activity(QStringLiteral("Directory %1").arg(side));
    if (runner_.isRunning()) return Busy;
    if (side == Z::Side::ListLocal) {
        runner_.start(QStringLiteral("Lokales Verzeichnis lesen"), Completion::Directory, 0,
                      [this] { listLocal(); });
        return Accepted;
    }
    if (side != Z::Side::ListRemote) return BadArguments;
    if (const int refused = refusal(true)) return refused;
    runner_.start(QStringLiteral("Verzeichnis lesen"), Completion::Directory,
                  context_.timing.turnaroundMs, [this] { listRemote(); });
    return Accepted;
}

void DocumentObject::listLocal() {
    if (!QDir(localDir_).exists()) return runner_.finish(Failure(Z::Failure::PathInaccessible));
    const EntryLine::Formatter formatter;
    for (const EntryLine::Entry& entry : EntryLine::ReadFolder(localDir_))
        link_.post(entry.isDir ? Z::Message::DirectoryEntry : Z::Message::FileEntry, 0, formatter.Format(entry));
    runner_.finish(0);
}

void DocumentObject::listRemote() {
    const Station::Resolved here = station_->changeTo(remoteDir_, QStringLiteral("."));
    if (here.outcome != Station::Resolved::Found) return runner_.finish(here.code);
    const EntryLine::Formatter formatter;
    for (const QFileInfo& entry : station_->entries(remoteDir_))
        link_.post(entry.isDir() ? Z::Message::DirectoryEntry : Z::Message::FileEntry, 0,
                   formatter.Format(entry));
    runner_.finish(0);
}

int DocumentObject::ChangeDirectory(short side, const QString& path) {
    if (!callerIsCreator()) return 0;
    emit activity(QStringLiteral("ChangeDirectory %1 \"%2\"").arg(side).arg(path));
    if (runner_.isRunning()) return Busy;
    if (path.isEmpty()) return BadArguments;
    if (side == Z::Side::ChangeLocal) {
        runner_.start(QStringLiteral("Lokal wechseln nach %1").arg(path), Completion::ChangeDirectory,
                      0, [this, path] {
                          const LocalSide::Resolved target = LocalSide::ChangeTo(localDir_, path);
                          if (target.code == 0) localDir_ = target.path;
                          runner_.finish(target.code);
                      });
        return Accepted;
    }
    if (side != Z::Side::ChangeRemote) return BadArguments;
    if (const int refused = refusal(true)) return refused;
    const Station::Resolved target = station_->changeTo(remoteDir_, path);
    if (target.outcome == Station::Resolved::Refused) return target.code;
    runner_.start(QStringLiteral("Wechseln nach %1").arg(path), Completion::ChangeDirectory,
                  context_.timing.turnaroundMs, [this, path] {
                      // Asked again: the station may have changed on the way.
                      const Station::Resolved now = station_->changeTo(remoteDir_, path);
                      if (now.outcome == Station::Resolved::Found) remoteDir_ = now.place;
                      runner_.finish(now.code);
                  });
    return Accepted;
}

int DocumentObject::Copy(short side, const QString& fileName) { return download(side, fileName, false); }

int DocumentObject::Move(short side, const QString& fileName) { return download(side, fileName, true); }

int DocumentObject::download(short side, const QString& fileName, bool move) {
    if (!callerIsCreator()) return 0;
    const QString what = QStringLiteral("%1 %2").arg(move ? QStringLiteral("Verschieben") : QStringLiteral("Kopieren"),
                                                      fileName);
    emit activity(QStringLiteral("%1 (Seite %2)").arg(what).arg(side));
    if (runner_.isRunning()) return Busy;
    if (side != Z::Side::Download || !Station::IsBareName(fileName)) return BadArguments;
    if (const int refused = refusal(true)) return refused;
    const Station::Resolved file = station_->findFile(remoteDir_, fileName);
    if (file.outcome == Station::Resolved::Refused) return file.code;
    const qint16 completion = move ? Completion::Move : Completion::Copy;
    runner_.start(what, completion, context_.timing.turnaroundMs, [this, fileName, move] {
        const Station::Resolved now = station_->findFile(remoteDir_, fileName);
        if (now.outcome != Station::Resolved::Found) return runner_.finish(now.code);
        const QString name = QFileInfo(now.hostPath).fileName();
        const QString separator = now.place.folders.isEmpty() ? QString() : QStringLiteral("\\");
        const QString shown = now.place.text() + separator + name;
        TransferJob::Order order{now.hostPath, shown, localDir_, name, move};
        auto* job = new TransferJob(order, link_, context_.timing, this);
        runner_.adopt(job);
        connect(job, &TransferJob::finished, &runner_, &RequestRunner::finish);
        job->start();
    });
    return Accepted;
}

QDBusVariant DocumentObject::GetInfo(short code, const QDBusVariant& valueIn, int& result) {
    result = Accepted;
    if (!callerIsCreator()) return Empty();
    const bool connected = station_.has_value();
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
            if (connected) return Value(station_->longFileNames());
            break;
        case Z::Info::RemoteDrives:
            if (connected) return Value(station_->driveMask());
            break;
        case Z::Info::ErrorText: {
            const std::optional<int> detail = IntegerIn(valueIn.variant());
            const QString text = detail ? ServerTexts::DetailText(static_cast<uint16_t>(*detail)) : QString();
            if (!text.isEmpty()) return Value(text);
            result = BadArguments;
            return Empty();
        }
        default:
            result = BadArguments;
            return Empty();
    }
    result = NotConnected;
    return Empty();
}

void DocumentObject::Release() {
    if (!callerIsCreator()) return;
    shutDown();
    emit activity(QStringLiteral("Objekt freigegeben"));
    emit releaseRequested();
}
