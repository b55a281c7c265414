// A remote station: what a served object's requests ask of the station it is
// connected to, whatever kind it is. The phone book (PhoneBook.h) makes the
// right kind from a station's station.ini:
//   folder/FolderStation.h  a folder of this machine (Number=, Name=, LongFileNames=,
//                           one folder per drive);
//   remote/SshStation.h     a machine reached over SSH and SFTP (Host= and its keys).
// A new kind of station implements this interface in a folder of its own and is
// made by PhoneBook::dial.
//
// The station speaks its own paths: backslashes, a drive letter, relative or
// absolute, any case. Everything is confined to the station: ".." above a
// drive's root, names the station cannot spell (a "/", wildcards) and links
// leading out are refused. A station reached over SSH also speaks the
// machine's own paths ("/var/log", "/" between names, any name a Linux file
// may have but for tab and newline); a place in them has no drive.
//
// A request is prepared at its call, where what can be refused at once is
// refused with a result code, and run once the line has taken its time; its
// answer comes later on the event loop, or never once cancel() was called.
#pragma once

#include <functional>
#include <memory>

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include "FileSink.h"
#include "LeftOut.h"
#include "TransferJob.h"
#include "TreeSink.h"
#include "TreeSource.h"

class ClientLink;

class Station : public QObject {
    Q_OBJECT
public:
    // A place on the station, in the station's own spelling of each name; a
    // place without a drive is in the machine's own notation ("/var/log").
    struct Place {
        QChar drive;
        QStringList folders;
        bool own() const { return drive.isNull(); }
        QChar separator() const { return own() ? QLatin1Char('/') : QLatin1Char('\\'); }
        QString text() const;                      // "C:\", "C:\TOOLS\ZDATASCR", "/", "/var/log"
        QString below(const QString& name) const;  // "C:\TOOLS\NOTIZEN.TXT", "/var/log/syslog"
    };

    // The digits of a number; a number without digits is no number.
    static QString Digits(const QString& number);
    // Whether a name can stand for one file on the station: not empty, not "."
    // or "..", no separator, drive colon, wildcard or control character, and no
    // longer than MaxNameLength.
    static bool IsBareName(const QString& name);
    // Whether a listing of the station may show `name`: what a line can carry
    // and the client could ask for again (a bare name).
    static bool IsListable(const QString& name);
    // Whether a name can stand for one file in the machine's own notation: not
    // empty, "." or "..", no "/", NUL, tab or newline (which no entry line
    // carries), no unpaired surrogate, and no longer than 255 bytes in UTF-8.
    static bool IsOwnName(const QString& name);
    // IsBareName, or IsOwnName in a place of the machine's own notation.
    static bool IsNameIn(const Place& place, const QString& name);
    // IsListable, or IsOwnName in a place of the machine's own notation.
    static bool IsListableIn(const Place& place, const QString& name);
    // Characters a station name never holds; "/" among them, so a path of this
    // machine can never pass for one of the station's.
    static bool HasForbiddenCharacter(QStringView name);
    // Whether a name can stand for one file on a station that takes long file
    // names, or else only 8.3 names ("KUNDEN.DAT": up to eight characters, a
    // dot and up to three, of those a DOS name may hold, no space).
    static bool HoldsName(const QString& name, bool longFileNames);

    // Longer paths are refused before they are looked at, as no path of the
    // station (nor of this machine) can be longer; longer names likewise.
    static constexpr int MaxPathLength = 32767;
    static constexpr int MaxNameLength = 255;

    using Done = std::function<void(qint32 code, const QString& text)>;

    // A request prepared at its call: refused there (`refusal` a result code,
    // `why` for the journal), or `run` once the line has taken its time.
    template <class Answer>
    struct Prepared {
        qint32 refusal = 0;
        QString why;
        std::function<void(std::function<void(Answer)> answer)> run;
    };
    // Where a change of folder led: 0 and the place, or the code and its text.
    struct PlaceAnswer {
        qint32 code = 0;
        QString text;
        Place place;
    };
    // The file a download fetches: 0 and the transfer's order (all but the
    // local target folder), or the code and its text.
    struct FileAnswer {
        qint32 code = 0;
        QString text;
        TransferJob::Order order;
    };

    // Where an upload's file goes: 0 and the station's side of it, or the code and its text.
    struct PutAnswer {
        qint32 code = 0;
        QString text;
        std::shared_ptr<FileSink> sink;
    };

    explicit Station(QObject* parent = nullptr) : QObject(parent) {}

    virtual QString name() const = 0;
    virtual bool longFileNames() const = 0;
    virtual qint32 driveMask() const = 0;  // bit 0 drive A ... bit 25 drive Z
    virtual Place home() const = 0;        // where a connection starts

    // The simulated line's times (0 for a real line, which takes its own).
    virtual int dialMs() const = 0;
    virtual int turnaroundMs() const = 0;
    virtual int hangUpMs() const = 0;

    // Dials: `done` with 0 once connected (its text, when not empty, a line for
    // the journal), or the code and its text. `password` is wiped once used.
    virtual void dial(const QString& user, QString password, Done done) = 0;
    // The folder `path` names, seen from `current`.
    virtual Prepared<PlaceAnswer> changeTo(const Place& current, const QString& path) = 0;
    // The file `bareName` in `current`, for a download (a Move when `move`).
    virtual Prepared<FileAnswer> fetch(const Place& current, const QString& bareName, bool move) = 0;
    // Starts sending the entries of `place` to the client; `done` ends the
    // listing, after `leftOut` has been told what it left out when it came to its
    // end. The job returned goes with the request (deleting it stops the
    // listing); null when `done` was called at once.
    using LeftOutTold = std::function<void(const LeftOut::Record& record)>;
    virtual QObject* list(const Place& place, const ClientLink& link, const QLocale& locale, LeftOutTold leftOut,
                          Done done) = 0;
    // The source of a download of many files (CopyFiles) named relative to
    // `current`; it starts when the request runs, after the line's delay.
    virtual std::unique_ptr<TreeSource> fetchTree(const Place& current, TreeSource::Order order) = 0;
    // The file `bareName` of `current` as an upload's target (a name the
    // station holds, checked before); looked at when the request runs. The
    // mask applies to the file when it is new.
    virtual Prepared<PutAnswer> put(const Place& current, const QString& bareName, mode_t mask) = 0;
    // The station's side of an upload of many files into `current`, made when
    // the request runs and started then: 0 and the sink, or the code and its
    // text. The mask applies to the files and folders it makes.
    struct TreeSinkAnswer {
        qint32 code = 0;
        QString text;
        std::unique_ptr<TreeSink> sink;
    };
    virtual TreeSinkAnswer putTree(const Place& current, TreeSink::Order order, mode_t mask) = 0;
    // Ends the running request: its answer never comes.
    virtual void cancel() = 0;

signals:
    // The line broke or went silent: the connection has ended (0x40001 and a text).
    void lineLost(qint32 code, const QString& text);
    // A line for the server's window.
    void activity(const QString& line);
};
