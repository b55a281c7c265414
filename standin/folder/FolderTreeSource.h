// A folder station's side of a download of many files: on the event loop, one
// file at a time at the line's rate, each read by descriptor as a single
// download reads it (FolderFileSource: to its real end, failing as changed when
// its size or time moved meanwhile), into a temporary file of the local tree.
//
// Names are looked up as single downloads look them up (exact spelling first,
// else a name that differs in case alone; a link on the way or at the end is
// never followed), each folder of the names once while the names stay in it.
// Walking, a folder named brings its tree, read one folder at a time in its own
// order (EntryLine::FolderReader, so a folder of a million files costs no more
// than one of ten); what a listing leaves out (links, names the station cannot
// spell, special files) is left out and told; the local current folder, when it
// lies on the station, is not walked into. Each folder walked is made locally,
// also when it stays empty.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "EntryLine.h"
#include "LineTiming.h"
#include "TreeSource.h"
#include "folder/FolderStation.h"

class FolderFileSource;

class FolderTreeSource : public QObject, public TreeSource {
    Q_OBJECT
public:
    FolderTreeSource(FolderStation& station, const Station::Place& current, Order order, const LineTiming& timing);
    ~FolderTreeSource() override;

    void start(Sink sink) override;
    void wake() override;
    void release() override {}
    void cancel() override;

    // Entries looked at in one turn of the event loop at most.
    static constexpr int StepsPerTurn = 64;

private:
    // A folder to walk: where it is, how its files are told, where they go.
    struct Folder {
        Station::Place place;
        QString told;       // the name it came from and the path below it ("TOOLS\ZDATASCR")
        QStringList local;  // its parts below the local current folder
    };
    // The folder being walked.
    struct Walking {
        Folder folder;
        std::shared_ptr<const FileDescriptor> fd;
        std::unique_ptr<EntryLine::FolderReader> reader;
    };

    // Goes on with the next name or entry until a file is on the line.
    void next();
    // Looks up the name `name`: a file starts, a folder is walked, or it fails. True when a file started.
    bool takeName(const QString& name);
    // The next entry of the folder walked; true when a file started.
    bool takeEntry();
    void enter(Folder folder);
    // The folder `place` of the names, opened, once while the names stay in it.
    const FolderStation::Resolved& folderOfNames(const Station::Place& place);
    bool copy(FolderStation::Resolved file, std::shared_ptr<const FileDescriptor> folder, const QString& told,
              const QStringList& local);
    void fail(const QString& told, qint32 code, const QString& text, qint64 size = 0);

    QPointer<FolderStation> station_;
    Station::Place current_;
    Order order_;
    LineTiming timing_;
    Sink sink_;
    QTimer turn_;
    QTimer progress_;
    qsizetype nameIndex_ = 0;
    // The folder of the last names, opened.
    QStringList namesFolderKey_;
    std::unique_ptr<FolderStation::Resolved> namesFolder_;
    std::shared_ptr<const FileDescriptor> namesFolderFd_;
    std::vector<Folder> folders_;  // to walk, the next one last
    std::unique_ptr<Walking> walking_;
    struct stat localRoot_ {};
    std::shared_ptr<FolderFileSource> copying_;
    qint64 bytesBefore_ = 0;  // of the files ended
    LeftOut::Record leftOut_;
    bool cancelled_ = false;
    bool ended_ = false;
};
