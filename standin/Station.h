// A remote station of the simulated line, and the phone book that finds it.
//
// A station is a folder under the stations folder holding station.ini
// (Number=, Name=, LongFileNames=) and one folder per drive, named by its
// letter ("C", "D"). The phone book (PhoneBook.h) is that set of folders; numbers
// compare by their digits alone, so "0815-4711" and "0815 4711" dial the same station.
//
// The remote side speaks the station's paths: backslashes, a drive letter,
// relative or absolute, any case. Everything is confined to the station's
// folder: ".." above a drive's root, names the station cannot spell (a "/",
// wildcards) and symlinks are refused; nothing outside is ever opened or
// listed. Everything is opened by descriptor, walking from the station's folder
// without following any link (FileDescriptor.h), and what is checked is the
// opened descriptor itself, which is then the one that is read: a name swapped
// for a link after a look can never lead out. Files are opened without waiting
// (a FIFO answers at once) and only folders and regular files are taken.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>

#include "FileDescriptor.h"

#include <QHash>
#include <QString>
#include <QStringList>

class Station {
public:
    // A place on the station, in the station's own spelling of each name.
    struct Place {
        QChar drive;
        QStringList folders;
        QString text() const;  // "C:\" or "C:\TOOLS\ZDATASCR"
    };

    // What a path names. Refused: never to be touched (a result code at the
    // call). Missing: the station has no such thing, or it cannot be opened
    // (reported on completion, with `text` when not the code's own).
    struct Resolved {
        enum Outcome { Found, Refused, Missing } outcome = Found;
        qint32 code = 0;
        QString text;
        Place place;            // Found: the folder, or the file's folder
        FileDescriptor folder;  // Found: that folder, opened
        FileDescriptor file;    // findFile: the file, opened for reading
        struct stat fileStatus {};
        QString fileName;       // findFile: as the station spells it
    };

    // The station in the open folder `folder` (see PhoneBook for how it is found).
    static Station At(FileDescriptor folder, const QString& name, bool longFileNames);
    // The digits of a number; a number without digits is no number.
    static QString Digits(const QString& number);
    // Whether a name can stand for one file on the station: not empty, not "."
    // or "..", no separator, drive colon, wildcard or control character, and no
    // longer than MaxNameLength.
    static bool IsBareName(const QString& name);
    // Whether a listing of the station may show `name`: what a line can carry
    // and the client could ask for again (a bare name).
    static bool IsListable(const QString& name);

    // Longer paths are refused before they are looked at, as no path of the
    // station (nor of this machine) can be longer; longer names likewise.
    static constexpr int MaxPathLength = 32767;
    static constexpr int MaxNameLength = 255;

    QString name() const { return name_; }
    bool longFileNames() const { return longFileNames_; }
    qint32 driveMask() const;  // bit 0 drive A ... bit 25 drive Z
    Place home() const;        // the root of C:, or of the first drive

    // The folder that `path` names, seen from `current`. A path longer than
    // MaxPathLength is refused unread; otherwise its parts are taken one by one,
    // and only the folders of the result are kept, then walked once.
    Resolved changeTo(const Place& current, const QString& path) const;
    // The file `bareName` in `current`, opened for reading.
    Resolved findFile(const Place& current, const QString& bareName) const;
    // The folder `place`, opened for listing.
    Resolved openFolder(const Place& place) const;

private:
    Station() = default;
    Resolved walk(const Place& target) const;

    std::shared_ptr<const FileDescriptor> root_;  // the station's folder
    QString name_;
    bool longFileNames_ = true;
};
