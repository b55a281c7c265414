// A station that is a folder of this machine: under the stations folder, its
// station.ini (Number=, Name=, LongFileNames=) and one folder per drive, named
// by its letter ("C", "D"). It takes the simulated line's times.
//
// Nothing outside the station's folder is ever opened or listed. Everything is
// opened by descriptor, walking from the station's folder without following
// any link (FileDescriptor.h), and what is checked is the opened descriptor
// itself, which is then the one that is read: a name swapped for a link after
// a look can never lead out. Files are opened without waiting (a FIFO answers
// at once) and only folders and regular files are taken. Links on the station
// are never followed, so they are not listed either.
#pragma once

#include <sys/stat.h>

#include <memory>

#include "FileDescriptor.h"
#include "LineTiming.h"
#include "Station.h"

class FolderStation : public Station {
    Q_OBJECT
public:
    // The station in the open folder `folder` (see PhoneBook for how it is found).
    FolderStation(FileDescriptor folder, const QString& name, bool longFileNames, const LineTiming& timing,
                  QObject* parent = nullptr);

    // What a path names. Refused: never to be touched (a result code at the
    // call). Missing: the station has no such thing, or it cannot be opened
    // (reported on completion, with `text` when not the code's own).
    struct Resolved {
        enum Outcome { Found, Refused, Missing } outcome = Found;
        qint32 code = 0;
        QString text;
        Place place;            // Found: the folder, or the file's folder
        FileDescriptor folder;  // Found: that folder, opened
        FileDescriptor file;    // openFile: the file, opened for reading
        struct stat fileStatus {};
        QString fileName;       // openFile: as the station spells it
    };

    QString name() const override { return name_; }
    bool longFileNames() const override { return longFileNames_; }
    qint32 driveMask() const override;
    Place home() const override;  // the root of C:, or of the first drive
    int dialMs() const override { return timing_.dialMs; }
    int turnaroundMs() const override { return timing_.turnaroundMs; }
    int hangUpMs() const override { return timing_.hangUpMs; }

    void dial(const QString& user, QString password, Done done) override;
    // Walked once, at the call: what it found is where the object goes.
    Prepared<PlaceAnswer> changeTo(const Place& current, const QString& path) override;
    // Opened once, at the call: the descriptor checked then is the one the transfer reads.
    Prepared<FileAnswer> fetch(const Place& current, const QString& bareName, bool move) override;
    QObject* list(const Place& place, const ClientLink& link, const QLocale& locale, LeftOutTold leftOut,
                  Done done) override;
    std::unique_ptr<TreeSource> fetchTree(const Place& current, TreeSource::Order order) override;
    // The folder walked at the call, the target looked at when the request runs
    // (by its exact spelling, else by one that differs in case alone).
    Prepared<PutAnswer> put(const Place& current, const QString& bareName, mode_t mask) override;
    TreeSinkAnswer putTree(const Place& current, TreeSink::Order order, mode_t mask) override;
    void cancel() override {}

    // The folder `target`, opened: each name by its exact spelling, else by the
    // least that differs in case alone; a link on the way is Refused.
    Resolved walk(const Place& target) const;
    // The file `bareName` in the folder `folder` (at `place`), opened for reading:
    // Found only for a regular file; a folder is Missing (NotFound), a link Refused.
    Resolved openFileIn(int folder, const Place& place, const QString& bareName) const;

private:

    // The folder that `path` names, seen from `current`. A path longer than
    // MaxPathLength is refused unread; otherwise its parts are taken one by one,
    // and only the folders of the result are kept, then walked once.
    Resolved resolveFolder(const Place& current, const QString& path) const;
    // The file `bareName` in `current`, opened for reading.
    Resolved openFile(const Place& current, const QString& bareName) const;
    // The folder `place`, opened for listing.
    Resolved openFolder(const Place& place) const;

    std::shared_ptr<const FileDescriptor> root_;  // the station's folder
    QString name_;
    bool longFileNames_ = true;
    LineTiming timing_;
};
