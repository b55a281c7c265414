// What every served object shares: the bus it lives on, the line's timing,
// where the stations are (and their phone book) and where the local drive C: is.
#pragma once

#include <QDBusConnection>
#include <QString>

#include "LineTiming.h"

class PhoneBook;

struct ServerContext {
    QDBusConnection bus;
    LineTiming timing;
    QString stationsDir;  // one folder per station, see Station.h
    QString userStationsDir;  // the user's own phone book, asked after stationsDir; empty: none
    QString driveC;       // the local drive C:, see LocalSide.h
    PhoneBook* phoneBook = nullptr;      // of stationsDir, kept by the server for all objects
    PhoneBook* userPhoneBook = nullptr;  // of userStationsDir; null when there is none
};
