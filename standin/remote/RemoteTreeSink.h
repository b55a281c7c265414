// A machine's side of an upload of many files, on the event loop: the request
// runs on the line's thread (RemoteTreeUpload) over the line's own SFTP client.
// The files stored, their failures and the end come back to the sink on the
// event loop, unless the request was cancelled first.
#pragma once

#include <sys/types.h>

#include <QPointer>
#include <memory>

#include "Station.h"
#include "TreeSink.h"
#include "remote/RemoteLine.h"
#include "remote/RemoteTreeUpload.h"

class RemoteLine::Upload : public TreeSink {
public:
    Upload(RemoteLine* line, const Station::Place& current, Order order, mode_t mask)
        : line_(line),
          current_(current),
          order_(std::move(order)),
          mask_(mask),
          gate_(std::make_shared<RemoteTreeUpload::Gate>()) {}
    // A request that has not ended stops: its files go from the station.
    ~Upload() override { cancel(); }

    void start(Sink sink) override;
    void wake() override { gate_->wake(); }
    // Only while the request runs: one that has ended stops no other request.
    void cancel() override;

    // Calls the event loop has not yet taken beyond which no file starts.
    static constexpr int UndeliveredAtMost = 4096;

private:
    QPointer<RemoteLine> line_;
    Station::Place current_;
    Order order_;
    mode_t mask_;
    std::shared_ptr<RemoteTreeUpload::Gate> gate_;
    std::shared_ptr<bool> running_ = std::make_shared<bool>(false);
};
