// A station that is a machine reached over SSH and SFTP (its station.ini has
// Host= and the keys RemoteLine::Settings reads). Each connection is one
// RemoteLine, made when it is dialled; a real line takes no simulated time.
#pragma once

#include <QPointer>

#include "Station.h"
#include "remote/RemoteLine.h"

class SshStation : public Station {
    Q_OBJECT
public:
    explicit SshStation(RemoteLine::Settings settings, QObject* parent = nullptr);

    QString name() const override { return settings_.name; }
    bool longFileNames() const override { return settings_.longFileNames; }
    qint32 driveMask() const override;
    // C:\, or for a machine by name the login's home once connected.
    Place home() const override { return line_ ? line_->home() : Place{QLatin1Char('C'), {}}; }
    int dialMs() const override { return 0; }
    int turnaroundMs() const override { return 0; }
    int hangUpMs() const override { return 0; }

    // Not dialled when a key of the station.ini cannot be used (Port=70000).
    void dial(const QString& user, QString password, Done done) override;
    // Refused at the call only when the station cannot spell the path; the
    // machine is asked when the request runs.
    Prepared<PlaceAnswer> changeTo(const Place& current, const QString& path) override;
    // Looked up on the machine first: no question about the target for a file
    // the machine does not have.
    Prepared<FileAnswer> fetch(const Place& current, const QString& bareName, bool move) override;
    QObject* list(const Place& place, const ClientLink& link, const QLocale& locale, LeftOutTold leftOut,
                  Done done) override;
    std::unique_ptr<TreeSource> fetchTree(const Place& current, TreeSource::Order order) override;
    // The folder and what stands at the name are looked at on the machine when
    // the request runs (RemoteFileSink.h).
    Prepared<PutAnswer> put(const Place& current, const QString& bareName, mode_t mask) override;
    // The folder is found when the sink starts, on the line (RemoteTreeSink.h).
    TreeSinkAnswer putTree(const Place& current, TreeSink::Order order, mode_t mask) override;
    void cancel() override;

private:
    RemoteLine::Settings settings_;
    QPointer<RemoteLine> line_;
};
