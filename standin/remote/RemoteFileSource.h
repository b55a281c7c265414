// A file of a machine as a download's source: looked up (or taken as the
// request's lookup found it), opened once, read through that one handle with
// many reads on their way (SftpFileFetch, over the line's SftpClient) to its
// real end, given the original's times and flushed, on the line's thread. The file is the one read only if its size and time at the
// end are those seen at open; else the download fails as changed. The original
// is removed after a Move only while its name still leads to the file that was copied.
#pragma once

#include <atomic>
#include <memory>

#include <QPointer>
#include <QString>

#include "Station.h"
#include "remote/LineBasics.h"
#include "remote/RemoteLine.h"
#include "FileSource.h"

class RemoteLine::Source : public FileSource {
public:
    Source(RemoteLine* line, const Station::Place& place, const QString& name)
        : line_(line), place_(place), name_(name), state_(std::make_shared<State>()) {}

    void fill(FileDescriptor target, const QString& targetPath, QObject* context, Done done) override;

    void removeOriginal(QObject* context, Done done) override;

    qint64 bytesDone() const override { return state_->done.load(); }
    qint64 bytesTotal() const override { return state_->total.load(); }
    bool sizeKnown() const override { return state_->sized.load(); }
    int permissions() const override { return state_->permissions.load(); }

    void cancel() override {
        if (line_) line_->cancel();
    }

private:
    struct State {
        QByteArray path;  // the file's remote path, once found
        QByteArray named;  // its entry in the folder, which a Move removes
        uint64_t size = 0;   // what it was when it was read
        uint32_t modified = 0;
        uint32_t accessed = 0;
        std::atomic<qint64> done{0};
        std::atomic<qint64> total{0};  // size, or what arrived of a file that holds more, for the progress
        std::atomic<bool> sized{false};  // total is the file's size
        std::atomic<int> permissions{-1};  // the original's, when the machine tells them
    };

    QString shownName() const {
        return place_.below(name_);
    }

    static sftpline::Outcome Download(Shared& shared, quint64 serial, const Station::Place& place, const QString& name, int target,
                            const QString& targetPath, State& state);

    QPointer<RemoteLine> line_;
    Station::Place place_;
    QString name_;
    std::shared_ptr<State> state_;
};
