// A folder of a machine as an upload's target: the folder and what stands at
// the file's name are looked at when the request runs (RemoteLine::putFile: the
// folder as a download finds it, confined to its drive, a link within the drive
// followed, one leading out refused; a folder, a link or anything but a file at
// the name refused before any question). The file is then sent on the line's
// thread by SftpFileSend, over the line's SftpClient: a temporary name beside
// the target, many writes on their way, flushed, given the local file's times
// and renamed over the target; a link put at the name meanwhile is never
// replaced nor written through. A new file gets the local file's permission
// bits less the client's mask; a file replaced keeps its own.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>

#include "FileSink.h"
#include "Station.h"
#include "remote/LineBasics.h"
#include "remote/RemoteLine.h"

class RemoteLine::Sink : public FileSink {
public:
    // Where the file goes, as the request's look found it.
    struct Target {
        Station::Place place;  // the folder, as the machine spells it
        QByteArray folder;     // its remote path
        QString name;          // the file's name; a file there: as the machine spells it
        bool exists = false;
        mode_t mask = 022;
        qint64 foundMs = 0;  // when it was looked at
    };

    Sink(RemoteLine* line, Target target)
        : line_(line), target_(std::move(target)), state_(std::make_shared<State>()) {}
    ~Sink() override { cancel(); }

    QString shown() const override;
    bool targetExists() const override { return target_.exists; }
    // A machine's file is never one of this machine's own.
    bool targetIs(const struct stat&) const override { return false; }
    void store(FileDescriptor source, const QString& sourceShown, const struct stat& status,
               bool replace, QObject* context, Done done) override;
    qint64 bytesDone() const override { return state_->done.load(); }
    // Only while the file is on the line: a sink that has ended stops no other request.
    void cancel() override;

private:
    struct State {
        std::atomic<qint64> done{0};
        bool storing = false;  // the event loop's: the file is on the line
    };

    static sftpline::Outcome Store(Shared& shared, quint64 serial, Target target, int source,
                                   const QString& sourceShown, int permissions, bool replace,
                                   State& state);

    QPointer<RemoteLine> line_;
    Target target_;
    std::shared_ptr<State> state_;
};
