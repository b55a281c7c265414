// The entries a listing leaves out, and why: names a line cannot carry or the
// station cannot name back, links that are not followed or would lead in a
// circle, files that are neither folders nor regular files. A listing counts
// every one and names the first MaxNamed of them, so that a folder of a million
// such names costs no more than one of a thousand; GetInfo 0x704 hands the
// record of an object's last listing to its client.
#pragma once

#include <cstdint>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace LeftOut {

enum class Reason : quint8 {
    ControlCharacter,  // a TAB, a line break or another control character
    Unspellable,       // a character the station's names never hold (/ \ : * ? " < > |), or "." or ".."
    TooLong,           // longer than a station's name may be
    NotUtf8,           // bytes that are no UTF-8: the name would come back as another one
    Link,              // a link on a folder station: never followed
    LinkHere,          // a link in the local tree an upload walks: never followed
    LinkOutside,       // a link leading out of the drive
    LinkCircle,        // a link to the folder it lies in, or to a folder above it
    LinkDangling,      // a link leading nowhere
    NotRegular,        // neither a folder nor a regular file (a FIFO, a device, a socket)
    Unreadable,        // its kind could not be read
    Twice,             // a second entry of a name already listed
    NotShort,          // no 8.3 name, on a station without long file names
};

// The German reason a client shows, e.g. "symbolische Verknüpfung".
QString ReasonText(Reason reason);

// Why a name that a listing may not show is left out: a control character, its
// length, else a character the station cannot spell.
Reason ReasonFor(const QString& name);

// A name as it is shown when left out: as it is, when it is text without control
// characters; else escaped, each byte that is no text (or a control character) as
// \xHH (\t, \n and \r as such) and each backslash doubled, so that nothing of it is
// lost and no line is broken by it.
QString Shown(const QByteArray& raw);

struct Named {
    QString name;  // Shown()
    Reason reason;
};

// What one listing left out.
class Record {
public:
    // How many entries a record names; the rest are counted.
    static constexpr int MaxNamed = 1000;
    // A name shown longer (only a hostile machine sends one: a file's name has at
    // most 255 bytes, 1,020 characters escaped) is cut there.
    static constexpr int MaxShownLength = 1024;

    Record() = default;
    // A record whose folders are joined with `separator`: "/" for the local tree
    // of an upload; by default the station's backslash.
    explicit Record(QChar separator) : separator_(separator) {}

    void add(const QByteArray& raw, Reason reason) { add(QString(), raw, reason); }
    void add(const QString& name, Reason reason) { add(name.toUtf8(), reason); }
    // An entry of a folder below the one a walk started in: named after `folder`,
    // its path relative to that one in the record's notation ("DATEN\TIEF", "daten/tief").
    void add(const QString& folder, const QByteArray& raw, Reason reason);
    // The folder that add(raw, reason) names entries after, until it is changed
    // (a walk that reads one folder at a time and lets a listing's reader add).
    void setFolder(const QString& folder) { folder_ = folder; }
    // What stands between a folder and a name: a backslash, or "/" in a machine's own notation.
    void setSeparator(QChar separator) { separator_ = separator; }
    // One more left out, not named (its name is kept elsewhere, or the bound is reached).
    void countUnnamed() { ++count_; }
    // Takes `other`'s count and as many of its names as there is room for.
    void merge(const Record& other);

    qint64 count() const { return count_; }
    const QList<Named>& named() const { return named_; }
    bool isEmpty() const { return count_ == 0; }

    // The line for the server's journal: the first few, quoted, with their reasons.
    QString journalLine() const;

private:
    qint64 count_ = 0;
    QList<Named> named_;
    QString folder_;
    QChar separator_ = QLatin1Char('\\');
};

}  // namespace LeftOut
