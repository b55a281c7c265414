// One line per file on a terminal (standard error), rewritten in place while the
// file arrives: name, percent, bytes, speed and time left, from the control's
// TransferProgress. A request of many files has one line of its own: the files
// ended of those known, then the bytes as for a file, from FilesProgress (the
// known totals grow while the station's folders are walked). Off the terminal,
// or with -q, it writes nothing at all.
//
// Each file has a lane: the line shows each running file in turn, each for a
// second at least, and each file that arrives leaves its final state as a line
// of its own.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <vector>

namespace cli {

class ProgressLine {
public:
    // `enabled`: standard error is a terminal and -q was not given.
    explicit ProgressLine(bool enabled);

    void Begin(int lane, const QString& name);
    void Update(int lane, qint64 bytesDone, qint64 bytesTotal);
    // Ends the lane's file: its final state on a line of its own when it arrived;
    // when it did not, its line is wiped if it is the one shown.
    void End(int lane, bool arrived, qint64 size);
    // Wipes the line shown, whichever file's it is (the program ends on a failure).
    void Wipe();

    // A request of many files, named `label` on its line.
    void BeginFiles(const QString& label);
    void UpdateFiles(qint64 bytesDone, qint64 bytesKnown, qint64 filesEnded, qint64 filesKnown);
    // Its final state on a line of its own when it succeeded; else its line is wiped.
    void EndFiles(bool succeeded);

    bool Enabled() const { return enabled_; }

    // The figures after the name: percent, bytes, rate and time left, for `done`
    // of `total` bytes after `seconds`, in German.
    static QString Figures(qint64 done, qint64 total, double seconds);
    // The files' figure before them: `ended` of `known` files, in German.
    static QString FileCount(qint64 ended, qint64 known);

private:
    struct File {
        QString name;
        QElapsedTimer started;
    };
    File& Lane(int lane);
    void Draw(const File& file, qint64 done, qint64 total);
    void DrawLine(const QString& name, const QString& figures);
    void DrawFiles();
    int Columns() const;

    static constexpr qint64 MinimumShownMs = 1000;

    bool enabled_;
    int shown_ = -1;  // the lane whose line stands on the terminal; -1: none
    QElapsedTimer shownSince_;
    std::vector<File> lanes_;
    // The request of many files, while it runs, and its last figures.
    static constexpr int FilesLane = -2;
    File files_;
    bool filesRunning_ = false;
    qint64 bytesDone_ = 0, bytesKnown_ = 0, filesEnded_ = 0, filesKnown_ = 0;
};

}  // namespace cli
