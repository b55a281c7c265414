// The phone book: the stations folder, one folder per station, each with its
// station.ini (Number=, Name=, LongFileNames=; see folder/FolderStation.h; Host= and the
// keys of a machine reached over SSH, see remote/RemoteLine.h).
//
// It is read once and then kept: each dial only looks whether the folder or a
// station.ini changed since (one stat each, the folder's and the files' times,
// sizes and inodes) and reads again what did. A station.ini larger than
// MaxStationFileSize, or one that is no regular file (a FIFO, a link), is
// passed over, and the journal says so once per change. Station folders are
// opened like everything on a station: by descriptor, following no link.
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include "FileDescriptor.h"
#include "LineTiming.h"
#include "Station.h"

class PhoneBook : public QObject {
    Q_OBJECT
public:
    explicit PhoneBook(const QString& stationsDir, QObject* parent = nullptr);

    // Far above any real station.ini; anything larger is not read at all.
    static constexpr qint64 MaxStationFileSize = 64 * 1024;
    // A station's name is cut to this many characters.
    static constexpr int MaxStationNameLength = 255;

    // What dialling found: the station, of the kind its station.ini names (a
    // folder station, or a machine elsewhere when it has Host=), or nothing when
    // no station answers the number; `error` is the errno value that kept the
    // phone book from being read (0 when it was read), `failedPath` what could
    // not be opened. A station made here goes with its last holder, from the
    // event loop. A folder station takes the simulated line's `timing`.
    struct Dialled {
        std::shared_ptr<Station> station;
        int error = 0;
        QString failedPath;
    };
    Dialled dial(const QString& number, const LineTiming& timing);

signals:
    // A line for the server's window: a station.ini passed over, and why.
    void activity(const QString& line);

private:
    struct Listing {
        QString digits;  // empty: no station
        QString name;
        bool longFileNames = true;
        std::optional<QHash<QString, QString>> remote;  // the keys of a station elsewhere
        struct stat status {};  // of its station.ini when read; st_ino 0 when there was none
    };
    // Reads again what changed; false (errno set) when the folder cannot be read.
    bool refresh(int stations);
    Listing read(int stations, const QByteArray& folderName, const struct stat& status);

    QString stationsDir_;
    struct stat folderStatus_ {};
    bool listed_ = false;
    std::map<QByteArray, Listing> listings_;  // by folder name, in name order
};
