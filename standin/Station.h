// A remote station of the simulated line, and the phone book that finds it.
//
// A station is a folder under the stations folder holding station.ini
// (Number=, Name=, LongFileNames=) and one folder per drive, named by its
// letter ("C", "D"). The phone book is that set of folders; numbers compare by
// their digits alone, so "0815-4711" and "0815 4711" dial the same station.
//
// The remote side speaks the station's paths: backslashes, a drive letter,
// relative or absolute, any case. Everything is confined to the station's
// folder: ".." above a drive's root, names the station cannot spell (a "/",
// wildcards) and symlinks that lead outside are refused; nothing outside is
// ever opened or listed.
#pragma once

#include <memory>
#include <optional>

#include "EntryLine.h"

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
    // call). Missing: the station has no such thing (reported on completion).
    struct Resolved {
        enum Outcome { Found, Refused, Missing } outcome = Found;
        qint32 code = 0;
        Place place;        // Found: where it is
        QString hostPath;   // Found: the file or folder on this machine
    };

    // The station the number reaches, or nothing when no station answers it.
    static std::optional<Station> Dial(const QString& stationsDir, const QString& number);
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
    // and only the folders of the result are kept.
    Resolved changeTo(const Place& current, const QString& path) const;
    // The file `bareName` in `current`.
    Resolved findFile(const Place& current, const QString& bareName) const;
    // A reader of the folder `place` that gives only entries lying within the
    // station, in the folder's own order; nothing, with `code` set, when the
    // folder is not there.
    std::unique_ptr<EntryLine::FolderReader> listing(const Place& place, qint32& code) const;

private:
    Station() = default;
    Resolved walk(const Place& target) const;
    bool isInside(const QString& hostPath) const;
    // The entry of `hostDir` that `name` names: itself when it is there, else
    // the one whose name differs in case alone (the least of several).
    static std::optional<QString> matchEntry(const QString& hostDir, const QString& name);

    QString root_;  // canonical
    QString name_;
    bool longFileNames_ = true;
};
