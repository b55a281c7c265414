/*
 * Adapts a RemoteLine to the Station interface. dial() creates the line and registers its loss.
 * changeTo, fetch and put return a Prepared whose run closure reaches the line only when invoked.
 * list starts a RemoteListingJob at once. cancel, fetchTree and putTree check for a missing line;
 * the other operations expect dial() to have made one.
 */
#include "remote/SshStation.h"

#include "ResultCodes.h"
#include "ServerTexts.h"
#include "ZarnikDataServer.h"
#include "remote/RemoteListingJob.h"
#include "remote/RemotePaths.h"

namespace Z = ZarnikDataServer;
using ServerTexts::Quoted;

SshStation::SshStation(RemoteLine::Settings settings, QObject* parent)
    : Station(parent), settings_(std::move(settings)) {}

qint32 SshStation::driveMask() const {
    // Sets one bit per configured drive letter, counted from 'A'. For example, drives A and C give
    // the mask 0b101.
    qint32 mask = 0;
    for (const auto& [letter, folder] : settings_.drives) mask |= qint32(1) << (letter.unicode() - 'A');
    return mask;
}

void SshStation::dial(const QString& user, QString password, Done done) {
    // A configuration problem is reported and journalled before any line is made, and no
    // connection is tried.
    if (!settings_.problem.isEmpty()) {
        emit activity(QStringLiteral("Wählt %1 nicht: %2").arg(Quoted(settings_.name), Quoted(settings_.problem)));
        return done(ResultCodes::Failure(Z::Failure::PeerInvalid), settings_.problem);
    }
    // Each dial makes a new line, owned by this station through Qt's parent. Its lineLost is
    // forwarded as the station's own.
    line_ = new RemoteLine(settings_, this);
    connect(line_, &RemoteLine::lineLost, this, &Station::lineLost);
    emit activity(QStringLiteral("Wähle %1 über SSH an").arg(Quoted(line_->name())));
    line_->dial(user, std::move(password), [this, done = std::move(done)](qint32 code, const QString& text) {
        // The request's end names only the code; why it failed (a key, the agent) belongs in the journal too.
        if (code != 0 && !text.isEmpty())
            emit activity(QStringLiteral("Anwahl von %1 gescheitert: %2").arg(Quoted(name()), Quoted(text)));
        done(code, text);
    });
}

Station::Prepared<Station::PlaceAnswer> SshStation::changeTo(const Place& current, const QString& path) {
    Prepared<PlaceAnswer> prepared;
    Place target;
    // The path is parsed now, so a bad one is refused with BadArguments before the line is
    // touched.
    if (!RemotePaths::Parse(current, path, &target)) {
        prepared.refusal = ResultCodes::BadArguments;
        prepared.why = QStringLiteral("der Pfad ist ungültig");
        return prepared;
    }
    // `target` is captured by value, because run() may be called after this call has returned.
    prepared.run = [this, target](std::function<void(PlaceAnswer)> reply) {
        line_->changeTo(target, [reply](qint32 code, const QString& text, const Place& place) {
            reply({code, text, place});
        });
    };
    return prepared;
}

Station::Prepared<Station::FileAnswer> SshStation::fetch(const Place& current, const QString& bareName, bool move) {
    Prepared<FileAnswer> prepared;
    prepared.run = [this, current, bareName, move](std::function<void(FileAnswer)> reply) {
        // findFile returns the name as the server spells it. That spelling becomes both the source
        // and the target name, so the copy keeps the remote spelling rather than the one asked
        // for.
        line_->findFile(current, bareName, [this, current, move, reply](qint32 code, const QString& text,
                                                                        const QString& spelled) {
            FileAnswer answer;
            if (code != 0) {
                answer.code = code;
                answer.text = text;
                return reply(std::move(answer));
            }
            answer.order.sourceName = spelled;
            answer.order.sourceShown = current.below(spelled);
            answer.order.targetName = spelled;
            answer.order.removeSource = move;
            answer.order.source = line_->file(current, spelled);
            reply(std::move(answer));
        });
    };
    return prepared;
}

QObject* SshStation::list(const Place& place, const ClientLink& link, const QLocale& locale, LeftOutTold leftOut,
                          Done done) {
    // The job is parented to this station and returned, so the caller can follow it. Its signals
    // are bridged into the two callbacks.
    auto* job = new RemoteListingJob(*line_, place, link, locale, this);
    connect(job, &RemoteListingJob::leftOut, this, [leftOut](const LeftOut::Record& record) { leftOut(record); });
    connect(job, &RemoteListingJob::finished, this, [done](qint32 code, const QString& text) { done(code, text); });
    job->start();
    return job;
}

void SshStation::cancel() {
    // Without a line there is nothing to cancel.
    if (line_) line_->cancel();
}

std::unique_ptr<TreeSource> SshStation::fetchTree(const Place& current, TreeSource::Order order) {
    return line_ ? line_->tree(current, std::move(order)) : nullptr;
}

Station::Prepared<Station::PutAnswer> SshStation::put(const Place& current, const QString& bareName, mode_t mask) {
    Prepared<PutAnswer> prepared;
    prepared.run = [this, current, bareName, mask](std::function<void(PutAnswer)> reply) {
        line_->putFile(current, bareName, mask, std::move(reply));
    };
    return prepared;
}

Station::TreeSinkAnswer SshStation::putTree(const Place& current, TreeSink::Order order, mode_t mask) {
    // With no line yet, the answer is a NoAnswer failure and a null sink.
    if (!line_) return {ResultCodes::Failure(Z::Failure::NoAnswer), QString(), nullptr};
    return {0, QString(), line_->putTree(current, std::move(order), mask)};
}
