// A folder station's side of a download of many files: on the event loop, one
// file at a time at the line's rate, each read by descriptor as a single
// download reads it (FolderFileSource: to its real end, failing as changed when
// its size or time moved meanwhile), into a temporary file of the local tree.
//
// A file that fits in what a turn of the event loop may still copy (the line's
// bytes per step) is copied on the turn itself, by read and write into one
// buffer (for a small file fewer and cheaper calls than the kernel's copy), and
// many such files go in one turn; the next turn waits a step once the turn's
// bytes are spent. A larger file, or one that turns out to hold more, goes on
// by FolderFileSource.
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

#include <QByteArray>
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
    // What a file copied at once ended with: 0 at its end, -1 when the turn's
    // bytes ran out first, else the code (and `text`).
    qint32 copyAtOnce(int source, const LocalTree::Temporary& target, const QString& shown, qint64* copied,
                      QString* text);
    // The file `told` has ended with `code`: complete in `temporary` when 0.
    // `original` stays open until then, so its inode number cannot pass to
    // another file before a Move removes it.
    void fileEnded(qint32 code, const QString& text, const QString& told, qint64 size, qint64 arrived,
                   std::shared_ptr<LocalTree::Temporary> temporary, std::shared_ptr<const FileDescriptor> original,
                   std::shared_ptr<const FileDescriptor> folder, const QString& name, const struct stat& status);
    void nextTurn();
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
    qint64 turnBytes_ = 0;    // what the turn may still copy
    QByteArray buffer_;
    LeftOut::Record leftOut_;
    bool cancelled_ = false;
    bool ended_ = false;
};
