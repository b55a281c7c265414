// The uploads of a served object: Copy and Move with side 5, CopyFiles with side 5.
#include <QPointer>

#include "DocumentObject.h"
#include "FileNames.h"
#include "LocalFileErrors.h"
#include "LocalWalk.h"
#include "ResultCodes.h"
#include "ServerTexts.h"
#include "StationRequest.h"
#include "UploadFilesJob.h"
#include "UploadJob.h"
#include "ZarnikDataServer.h"

namespace Z = ZarnikDataServer;
using ResultCodes::BadArguments;
using ServerTexts::Quoted;

namespace {

// Every method that hands its request to runner_ returns this value; the request's real end comes
// later as its completion message.
const int Accepted = 0;
// The messages that end them, as those of downloads.
constexpr qint16 CopyCompletion = 7;
constexpr qint16 MoveCompletion = 8;

}  // namespace

// Tests the parts in order and reports only the first one the station cannot hold; an empty list
// yields an empty string. It is only called after refusal(true) has passed, so station_ is set.
// Without long names, a bare name gets the 8.3 text and any other name the general one.
QString DocumentObject::unholdable(const QStringList& parts) const {
    const bool longNames = station_->longFileNames();
    for (const QString& part : parts) {
        // In the machine's own notation a name may be any a Linux file may have.
        if (remoteDir_.own() ? Station::IsOwnName(part) : Station::HoldsName(part, longNames)) continue;
        if (!longNames && Station::IsBareName(part))
            return QStringLiteral(
                       "die Gegenstelle kennt keine langen Dateinamen, %1 ist kein Name 8.3")
                .arg(Quoted(part));
        return QStringLiteral("die Gegenstelle kann den Namen %1 nicht führen").arg(Quoted(part));
    }
    return QString();
}

// The order of checks matters: a busy object answers busy before the name is looked at, a
// malformed name is refused before the connection is checked, and the station is asked about the
// name only once connected.
int DocumentObject::upload(const QString& fileName, bool move) {
    if (!callerIsCreator()) return 0;
    emit activity(
        move ? QStringLiteral("Möchte %1 auf die Gegenstelle bringen und hier löschen")
                   .arg(Quoted(fileName))
             : QStringLiteral("Möchte %1 auf die Gegenstelle kopieren").arg(Quoted(fileName)));
    if (const int busy = refusal(false)) return busy;
    // For example, "a/b.txt", "." and ".." are refused here, as is a name longer than
    // Station::MaxNameLength.
    if (fileName.isEmpty() || fileName.size() > Station::MaxNameLength ||
        fileName.contains(QLatin1Char('/')) || fileName == QLatin1String(".") ||
        fileName == QLatin1String(".."))
        return refused(
            BadArguments,
            QStringLiteral("kein einzelner Dateiname (leer, mit Pfad oder länger als %1 Zeichen)")
                .arg(ServerTexts::Number(Station::MaxNameLength)));
    if (const int refusedCode = refusal(true)) return refusedCode;
    if (const QString why = unholdable({fileName}); !why.isEmpty())
        return refused(BadArguments, why);
    // put is prepared at the call, so the station's refusal comes back as the result code; its run
    // part is only called once the runner starts the request.
    Station::Prepared<Station::PutAnswer> put =
        station_->put(remoteDir_, fileName, link_.fileMask());
    if (put.refusal) return refused(put.refusal, put.why);
    const QString what =
        move ? QStringLiteral("Verschieben von %1 auf die Gegenstelle").arg(Quoted(fileName))
             : QStringLiteral("Kopieren von %1 auf die Gegenstelle").arg(Quoted(fileName));
    runner_.start(what, move ? MoveCompletion : CopyCompletion, station_->turnaroundMs(),
                  [this, fileName, move, run = std::move(put.run)] {
                      // The tracker may be gone by the time the station answers; the QPointer then
                      // reads null and done is not set.
                      QPointer<StationRequest> request = trackStationWork();
                      run([this, request, fileName, move](Station::PutAnswer answer) {
                          if (request) request->done = true;
                          // A nonzero station code ends the request with that code and text, and
                          // no job is made.
                          if (answer.code != 0) return runner_.finish(answer.code, answer.text);
                          auto* job = new UploadJob(
                              {std::move(answer.sink), localDir_, fileName, move}, link_, this);
                          // Adopted and connected before start(), so the runner can end the job on
                          // Abort and a finish emitted during start() is not lost.
                          runner_.adopt(job);
                          connect(job, &UploadJob::finished, &runner_, &RequestRunner::finish);
                          job->start();
                      });
                  });
    return Accepted;
}

// Same order of checks as upload, but the names are checked in local notation, and unknown flag
// bits are refused as bad arguments.
int DocumentObject::uploadFiles(const QStringList& names, uint flags) {
    if (!callerIsCreator()) return 0;
    const bool move = flags & Z::FilesFlag::Move;
    const QString count = ServerTexts::Number(names.size());
    emit activity(
        move ? QStringLiteral("Möchte %1 Namen auf die Gegenstelle bringen und hier löschen")
                   .arg(count)
             : QStringLiteral("Möchte %1 Namen auf die Gegenstelle kopieren").arg(count));
    if (const int busy = refusal(false)) return busy;
    if (flags & ~Z::FilesFlag::All)
        return refused(BadArguments, QStringLiteral("unbekannte Schalter %1").arg(flags));
    if (const QString why = FileNames::Refusal(names, FileNames::Notation::Local); !why.isEmpty())
        return refused(BadArguments, why);
    if (const int refusedCode = refusal(true)) return refusedCode;
    // Each name arrives under the same path: the station must hold every part of it.
    for (const QString& name : names)
        if (const QString why = unholdable(FileNames::Parts(name, FileNames::Notation::Local));
            !why.isEmpty())
            return refused(BadArguments, why);
    const bool walk = flags & Z::FilesFlag::Tree;
    // Only a tree walk clears leftOut_ at the start, so GetInfo 0x704 then reports what this
    // request leaves out; a flat copy keeps the last record.
    if (walk) leftOut_ = LeftOut::Record();
    const QString what =
        move ? QStringLiteral("Verschieben von %1 Namen auf die Gegenstelle").arg(count)
             : QStringLiteral("Kopieren von %1 Namen auf die Gegenstelle").arg(count);
    runner_.start(
        what, move ? MoveCompletion : CopyCompletion, station_->turnaroundMs(),
        [this, names, move, walk, goOn = bool(flags & Z::FilesFlag::GoOn)] {
            // The same Shared object goes to LocalWalk, the station's tree sink and the
            // UploadFilesJob.
            auto shared = std::make_shared<TreeSource::Shared>();
            const bool longNames = station_->longFileNames();
            // The name test captures the station's long-name setting and remoteDir_'s notation
            // when the request starts, and applies the same rule as unholdable.
            auto local = LocalWalk::Open(
                localDir_, names, walk,
                [longNames, own = remoteDir_.own()](const QString& name) {
                    return own ? Station::IsOwnName(name) : Station::HoldsName(name, longNames);
                },
                shared);
            if (!local) {
                // errno is read here, straight after Open fails, before any other call can
                // overwrite it.
                const qint32 code = ResultCodes::Failure(Z::Failure::PathInaccessible);
                return runner_.finish(code, LocalFileErrors::Text(code, localDir_, errno,
                                                                  LocalFileErrors::Access::Read));
            }
            Station::TreeSinkAnswer answer =
                station_->putTree(remoteDir_, {local, shared}, link_.fileMask());
            if (answer.code != 0) return runner_.finish(answer.code, answer.text);
            UploadFilesJob::Order order;
            order.sink = std::move(answer.sink);
            order.shared = shared;
            order.names = names.size();
            order.move = move;
            order.goOn = goOn;
            auto* job = new UploadFilesJob(std::move(order), link_, this);
            runner_.adopt(job);
            // Whatever the walk leaves out reaches keepLeftOut, which keeps it for GetInfo 0x704
            // and names it in the journal.
            connect(job, &UploadFilesJob::leftOut, this, &DocumentObject::keepLeftOut);
            connect(job, &UploadFilesJob::finished, &runner_, &RequestRunner::finish);
            job->start();
        });
    return Accepted;
}
