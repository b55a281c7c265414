// A private session bus whose stand-in serves the stations in a folder of the
// test's own, instant or at line speed, and the environment that has zarnik use it.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "PrivateSessionBus.h"

namespace cli_test {

class StationBus {
public:
    // `more`: further "NAME=value" entries for the server.
    StationBus(const QString& stations, bool instant, const QStringList& more = {})
        : bus_(QStringList{QStringLiteral("ZARNIK_SERVER_INSTANT=") +
                               (instant ? QLatin1Char('1') : QLatin1Char('0')),
                           QStringLiteral("ZARNIK_SERVER_STATIONS=") + stations} +
               more) {}

    bool Start() { return bus_.start(); }
    QString ErrorString() const { return bus_.errorString(); }
    // The program's environment: this bus, and `TERM` set for a run on a terminal.
    QProcessEnvironment Environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
        environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
        return environment;
    }

private:
    test_support::PrivateSessionBus bus_;
};

}  // namespace cli_test
