// What every served object shares: the bus it lives on, the line's timing and
// where the stations are.
#pragma once

#include <QDBusConnection>
#include <QString>

#include "LineTiming.h"

struct ServerContext {
    QDBusConnection bus;
    LineTiming timing;
    QString stationsDir;  // one folder per station, see Station.h
};
