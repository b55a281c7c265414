// One line per file on a terminal (standard error), rewritten in place while the
// file arrives: name, percent, bytes, speed and time left, from the control's
// TransferProgress. Off the terminal, or with -q, it writes nothing at all.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdint>

namespace cli {

class ProgressLine {
public:
    // `enabled`: standard error is a terminal and -q was not given.
    explicit ProgressLine(bool enabled);

    void Begin(const QString& name);
    void Update(qint64 bytesDone, qint64 bytesTotal);
    // Ends the file's line: its final state and a line break when it arrived, or
    // the line wiped when it did not.
    void End(bool arrived, qint64 size);

    bool Enabled() const { return enabled_; }

private:
    void Draw(qint64 done, qint64 total);
    int Columns() const;

    bool enabled_;
    bool drawn_ = false;
    QString name_;
    QElapsedTimer started_;
};

}  // namespace cli
