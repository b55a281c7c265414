// The requests of a DocumentObject whose station is a machine elsewhere: each
// is handed to the station's RemoteLine and ends when the line answers.
#include <QPointer>

#include "DocumentObject.h"
#include "ResultCodes.h"
#include "ServerTexts.h"
#include "TransferJob.h"
#include "ZarnikDataServer.h"
#include "remote/RemoteLine.h"
#include "remote/RemoteListingJob.h"

namespace Z = ZarnikDataServer;

namespace {

// The completion code passed to runner_.start for a directory change on the remote machine.
constexpr qint16 ChangeDirectoryFinished = 6;

// Text of up to 80 characters is quoted whole. A 100-character name is cut to its first 80
// characters, followed by "…" and "(100 Zeichen)".
QString Quoted(const QString& text) {
    constexpr int Shown = 80;
    if (text.size() <= Shown) return QStringLiteral("„%1“").arg(text);
    return QStringLiteral("„%1…“ (%2 Zeichen)").arg(text.left(Shown)).arg(text.size());
}

// A request on the line as part of the runner's request: when the runner lets
// it go unfinished (Abort, the client leaving), the line's work is cancelled so
// that its answer never ends another request.
class LineRequest : public QObject {
public:
    LineRequest(RemoteLine* line, std::function<void()> abandoned, QObject* parent)
        : QObject(parent), line_(line), abandoned_(std::move(abandoned)) {}
    // The runner deletes a request it lets go while `done` is still false. In that case the line's
    // pending work is cancelled and `abandoned_` runs, so the line's answer never reaches a later
    // request.
    ~LineRequest() override {
        if (done) return;
        if (line_) line_->cancel();
        if (abandoned_) abandoned_();
    }
    bool done = false;

private:
    // A QPointer, so that a line already deleted through dropRemote is not cancelled again.
    QPointer<RemoteLine> line_;
    std::function<void()> abandoned_;
};

}  // namespace

// A local station always counts as connected; a remote one counts only after its dial has
// succeeded.
bool DocumentObject::connected() const { return station_.has_value() || (remote_ && remoteConnected_); }

// These accessors dereference station_ whenever remote_ is null, so one of the two must be set.
QString DocumentObject::stationName() const { return remote_ ? remote_->name() : station_->name(); }

bool DocumentObject::stationLongFileNames() const {
    return remote_ ? remote_->longFileNames() : station_->longFileNames();
}

qint32 DocumentObject::stationDriveMask() const { return remote_ ? remote_->driveMask() : station_->driveMask(); }

void DocumentObject::dialRemote(const QHash<QString, QString>& ini, const QString& user, const QString& password) {
    RemoteLine::Settings settings = RemoteLine::Settings::FromIni(ini);
    // Settings that are not valid end the request with PeerInvalid before any line is made.
    if (!settings.problem.isEmpty()) {
        emit activity(QStringLiteral("Wählt %1 nicht: %2").arg(Quoted(settings.name), Quoted(settings.problem)));
        return runner_.finish(ResultCodes::Failure(Z::Failure::PeerInvalid), settings.problem);
    }
    auto* line = new RemoteLine(std::move(settings), this);
    // remote_ is set before dialling so that lineLost and abandonment can already find and drop
    // this line.
    remote_ = line;
    remoteConnected_ = false;
    connect(line, &RemoteLine::lineLost, this, &DocumentObject::remoteLineLost);
    emit activity(QStringLiteral("Wähle %1 über SSH an").arg(Quoted(line->name())));
    // Aborted while dialling: the half-made connection goes with the request.
    QPointer<LineRequest> request = new LineRequest(line, [this, line] {
        // The line is dropped only if it is still the current one, so a newer line is never
        // dropped by an older request.
        if (remote_ == line) dropRemote();
    }, this);
    runner_.adopt(request);
    runner_.stillDialling();
    line->dial(user, password, [this, line, request](qint32 code, const QString& text) {
        // The request may already be gone; marking it done keeps its destructor from cancelling a
        // line that has already answered.
        if (request) request->done = true;
        if (code != 0) {
            dropRemote();
            return runner_.finish(code, text);
        }
        remoteConnected_ = true;
        // After a successful dial, the remote directory starts at the line's home.
        remoteDir_ = line->home();
        emit activity(QStringLiteral("Verbunden mit %1").arg(Quoted(line->name())));
        if (!text.isEmpty()) emit activity(QStringLiteral("Auf %1: %2").arg(Quoted(line->name()), Quoted(text)));
        runner_.finish(0);
    });
}

void DocumentObject::dropRemote() {
    if (remote_) {
        remote_->cancel();
        // The line is disconnected from this object so that its lineLost can no longer reach this
        // object. deleteLater is used because dropRemote can run from inside the line's own dial
        // callback.
        remote_->disconnect(this);
        remote_->deleteLater();
    }
    remote_ = nullptr;
    remoteConnected_ = false;
}

void DocumentObject::remoteLineLost(qint32 code, const QString& text) {
    // This is read before dropRemote clears it. A line lost while still dialling is reported only
    // through the failed request, not with ConnectionEnded.
    const bool wasConnected = remoteConnected_;
    emit activity(QStringLiteral("Die Verbindung ist beendet: %1").arg(Quoted(text)));
    dropRemote();
    // The running request fails first, then the line's end is reported.
    if (runner_.isRunning()) runner_.finish(code, text);
    if (wasConnected) link_.post(Z::Message::ConnectionEnded, code, text);
}

int DocumentObject::changeRemoteLine(const QString& path) {
    Station::Place target;
    // The path is resolved against remoteDir_. A path that cannot be parsed is refused at once,
    // without starting a request.
    if (!RemoteLine::Parse(remoteDir_, path, &target))
        return refused(ResultCodes::BadArguments, QStringLiteral("der Pfad ist ungültig"));
    runner_.start(QStringLiteral("Wechsel auf der Gegenstelle nach %1").arg(Quoted(path)), ChangeDirectoryFinished, 0,
                  [this, target] {
                      // No abandoned callback is passed, so an abandoned change cancels the line's
                      // work but keeps the line.
                      QPointer<LineRequest> request = new LineRequest(remote_, {}, this);
                      runner_.adopt(request);
                      remote_->changeTo(target, [this, request](qint32 code, const QString& text,
                                                                const Station::Place& place) {
                          if (request) request->done = true;
                          // remoteDir_ moves only on success, and then to the place the line
                          // reports.
                          if (code == 0) remoteDir_ = place;
                          runner_.finish(code, text);
                      });
                  });
    // Returning 0 only means the request was accepted; its result arrives later through the
    // runner.
    return 0;
}

void DocumentObject::listRemoteLine() {
    auto* job = new RemoteListingJob(*remote_, remoteDir_, link_, clientLocale_, this);
    runner_.adopt(job);
    connect(job, &RemoteListingJob::leftOut, this, [this](const QStringList& names, int count) {
        QStringList quoted;
        for (const QString& name : names) quoted << Quoted(name);
        // With 12 entries left out and 10 names given, the 10 names are quoted and "2 Einträge" is
        // added for the rest.
        if (count > names.size()) quoted << QStringLiteral("%L1 Einträge").arg(count - names.size());
        emit activity(QStringLiteral("Nicht aufgeführt (nicht übertragbarer Name, Verweis aus dem Laufwerk "
                                     "hinaus oder keine gewöhnliche Datei): %1")
                          .arg(quoted.join(QStringLiteral(", "))));
    });
    connect(job, &RemoteListingJob::finished, &runner_, &RequestRunner::finish);
    job->start();
}

int DocumentObject::downloadRemote(const QString& fileName, bool move, const QString& what, qint16 completion) {
    runner_.start(what, completion, 0, [this, fileName, move] {
        // Looked up first: no question about the target for a file the machine does not have.
        QPointer<LineRequest> request = new LineRequest(remote_, {}, this);
        runner_.adopt(request);
        remote_->findFile(remoteDir_, fileName, [this, request, move](qint32 code, const QString& text,
                                                                      const QString& spelled) {
            if (request) request->done = true;
            // If the file is not found, the request ends here, before a TransferJob exists and
            // before any question about the target is asked.
            if (code != 0) return runner_.finish(code, text);
            TransferJob::Order order;
            order.sourceName = spelled;
            // At the top of the drive, where there are no folders, no backslash is put between the
            // directory text and the file name.
            order.sourceShown =
                remoteDir_.text() + (remoteDir_.folders.isEmpty() ? QString() : QStringLiteral("\\")) + spelled;
            order.targetDir = localDir_;
            order.targetName = spelled;
            // For a move, the remote file is removed once it has been transferred.
            order.removeSource = move;
            order.remote = remote_->file(remoteDir_, spelled);
            // The transfer is paced by the line timing chosen at startup, either instant or
            // dial-up.
            auto* job = new TransferJob(std::move(order), link_, context_.timing, this);
            runner_.adopt(job);
            connect(job, &TransferJob::finished, &runner_, &RequestRunner::finish);
            job->start();
        });
    });
    return 0;
}
