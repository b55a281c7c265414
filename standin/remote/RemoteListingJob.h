// A listing of a folder on a remote station: the line's thread reads it and
// hands it over in batches as it reads; each batch goes to the client as one
// slice, like a folder station's listing (ListingJob): one batch, or one message
// per entry, whose answer lets the line read on. Deleting the job ends the listing where
// it stands; the runner does so on Abort.
#pragma once

#include <QLocale>
#include <QObject>
#include <QPointer>

#include "EntryLine.h"
#include "remote/RemoteLine.h"

class ClientLink;

class RemoteListingJob : public QObject {
    Q_OBJECT
public:
    RemoteListingJob(RemoteLine& line, const Station::Place& place, const ClientLink& link, const QLocale& locale,
                     QObject* parent = nullptr);
    ~RemoteListingJob() override;

    // Ends with finished(), exactly once, unless destroyed first.
    void start();

signals:
    // Before finished(), when the listing has come to its end: what it left out (maybe nothing).
    void leftOut(const LeftOut::Record& record);
    void finished(qint32 code, const QString& text);

private:
    void take(const RemoteLine::Batch& batch);

    QPointer<RemoteLine> line_;
    Station::Place place_;
    const ClientLink& link_;
    EntryLine::Formatter formatter_;
    LeftOut::Record leftOut_;
    bool done_ = false;
};
