// One line per file on a terminal (standard error), rewritten in place while the
// file arrives: name, percent, bytes, speed and time left, from the control's
// TransferProgress. Off the terminal, or with -q, it writes nothing at all.
//
// Files fetched side by side each have a lane (the connection's number): the line
// shows each running file in turn, each for a second at least, and each file that
// arrives leaves its final state as a line of its own.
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

    bool Enabled() const { return enabled_; }

    // The figures after the name: percent, bytes, rate and time left, for `done`
    // of `total` bytes after `seconds`, in German.
    static QString Figures(qint64 done, qint64 total, double seconds);

private:
    struct File {
        QString name;
        QElapsedTimer started;
    };
    File& Lane(int lane);
    void Draw(const File& file, qint64 done, qint64 total);
    int Columns() const;

    static constexpr qint64 MinimumShownMs = 1000;

    bool enabled_;
    int shown_ = -1;  // the lane whose line stands on the terminal; -1: none
    QElapsedTimer shownSince_;
    std::vector<File> lanes_;
};

}  // namespace cli
