// A request's work on the station as part of the runner's request: when the
// runner lets the request go unfinished (Abort, the client leaving), the work is
// cancelled, so that its answer never ends another request, and `abandoned`
// runs. `done` is set once the station has answered.
#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

#include "Station.h"

class StationRequest : public QObject {
public:
    StationRequest(Station* station, std::function<void()> abandoned, QObject* parent)
        : QObject(parent), station_(station), abandoned_(std::move(abandoned)) {}
    ~StationRequest() override {
        if (done) return;
        if (station_) station_->cancel();
        if (abandoned_) abandoned_();
    }
    bool done = false;

private:
    QPointer<Station> station_;
    std::function<void()> abandoned_;
};

