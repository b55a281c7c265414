// A machine's side of a download of many files, on the event loop: the request
// runs on the line's thread (RemoteTreeDownload) over the line's own SFTP
// client, one channel of the station's one SSH session, opened when first
// needed and kept for the requests after it. The files, their failures and the
// end come back to the sink on the event loop, unless the request was
// cancelled first; a Move's originals go to the line's thread to be removed.
#pragma once

#include <memory>

#include <QPointer>

#include "Station.h"
#include "TreeSource.h"
#include "remote/RemoteLine.h"
#include "remote/RemoteTreeDownload.h"

class RemoteLine::Tree : public TreeSource {
public:
    Tree(RemoteLine* line, const Station::Place& current, Order order)
        : line_(line), current_(current), order_(std::move(order)),
          inbox_(std::make_shared<RemoteTreeDownload::Inbox>()) {}
    // Lets the line go: a request that ended needs it no more.
    ~Tree() override { inbox_->release(); }

    void start(Sink sink) override;
    void wake() override { inbox_->wake(); }
    void release() override { inbox_->release(); }
    void cancel() override;

    // Calls the event loop has not yet taken beyond which no file starts.
    static constexpr int UndeliveredAtMost = 4096;

private:
    QPointer<RemoteLine> line_;
    Station::Place current_;
    Order order_;
    std::shared_ptr<RemoteTreeDownload::Inbox> inbox_;
    bool cancelled_ = false;
};
