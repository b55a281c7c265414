/*
 * Draws progress on standard error as one terminal line that is rewritten in place: a carriage
 * return, the text, then the ANSI erase-to-end-of-line sequence. Single files live in lanes, held
 * in a vector that grows by index. Update decides which lane owns the line and keeps it for at
 * least MinimumShownMs before another lane may take it. A request of many files keeps its own File
 * record and last counts, and marks the line with the negative FilesLane in shown_. Callers pair
 * Begin/End per lane and BeginFiles/EndFiles per request; every line with figures goes through
 * DrawLine, which fits the name to the terminal width.
 */
#include "ProgressLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QLocale>
#include <algorithm>
#include <cstdio>

#include "Output.h"

namespace cli {

namespace {

// Negative means unknown; from an hour on, the hours are shown unpadded: 3725 gives "1:02:05", and
// 125 gives "02:05".
QString Clock(qint64 seconds) {
    if (seconds < 0) return QStringLiteral("--:--");
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled) {}

ProgressLine::File& ProgressLine::Lane(int lane) {
    // Update or End on a lane never begun gets an empty File whose timer is invalid; lanes never
    // shrink.
    if (lane >= static_cast<int>(lanes_.size())) lanes_.resize(static_cast<size_t>(lane) + 1);
    return lanes_[static_cast<size_t>(lane)];
}

void ProgressLine::Begin(int lane, const QString& name) {
    File& file = Lane(lane);
    file.name = name;
    file.started.start();
}

void ProgressLine::Update(int lane, qint64 bytesDone, qint64 bytesTotal) {
    if (!enabled_) return;
    // Another file's progress takes the line once it has shown one file for a while.
    if (shown_ >= 0 && shown_ != lane && shownSince_.isValid() &&
        shownSince_.elapsed() < MinimumShownMs)
        return;
    // The hold counts from when the lane took the line, not from its latest update, so a busy lane
    // cannot keep the line forever.
    if (shown_ != lane) shownSince_.start();
    Draw(Lane(lane), bytesDone, bytesTotal);
    shown_ = lane;
}

void ProgressLine::End(int lane, bool arrived, qint64 size) {
    if (!enabled_) return;
    if (arrived) {
        // Over whatever line stands there; the next progress of another file draws anew.
        Draw(Lane(lane), size, size);
        // The newline leaves the final figures standing; with shown_ at -1, the next Update of any
        // lane draws at once, skipping the hold check.
        std::fputs("\n", stderr);
        shown_ = -1;
    } else if (shown_ == lane) {
        // A lane that is not shown leaves another lane's line untouched.
        std::fputs("\r\x1b[K", stderr);
        shown_ = -1;
    }
    std::fflush(stderr);
}

void ProgressLine::Wipe() {
    // The many-file line has no lane, so it is cleared here; a lane's line is cleared through End
    // as not arrived. When disabled, shown_ never leaves -1 and nothing is written.
    if (shown_ == FilesLane) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        shown_ = -1;
    } else if (shown_ >= 0) {
        End(shown_, false, 0);
    }
}

int ProgressLine::Columns() const {
    winsize size{};
    // 80 columns when the width cannot be read or is 20 or less.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
    return 80;
}

QString ProgressLine::Figures(qint64 done, qint64 total, double seconds) {
    // German figures whatever the locale: the texts around them are German.
    const QLocale german(QLocale::German, QLocale::Germany);
    const auto size = [&](qint64 bytes) {
        return bytes < 1024 ? QStringLiteral("%1 Bytes").arg(german.toString(bytes))
                            : german.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
    };
    // In floating point: done * 100 overflows 64 bits long before a file could.
    const int percent = total > 0 ? static_cast<int>(std::clamp(100.0L * done / total, 0.0L, 100.0L)) : 100;
    // A file that arrived within a moment has no measurable rate.
    const bool timed = seconds > 0.001;
    // The cap keeps the conversion within qint64 when a huge count is divided by a small time.
    const qint64 perSecond = timed ? static_cast<qint64>(std::min<long double>(done / seconds, 1e18L)) : 0;
    // Example: 524288 of 1048576 bytes after 2 s gives a rate of 262144/s and (1048576 − 524288) /
    // 262144 = 2 s left, shown as "00:02". With no rate and bytes still due, -1 prints "--:--".
    const qint64 left = perSecond > 0 ? (total - std::min(done, total)) / perSecond : (done >= total ? 0 : -1);
    // Positive widths pad on the left, so the columns stay put as the values change.
    return QStringLiteral(" %1 %2 %3 %4")
        .arg(QStringLiteral("%1%").arg(percent), 4)
        .arg(size(done), 11)
        .arg(timed ? size(perSecond) + QStringLiteral("/s") : QStringLiteral("--/s"), 13)
        .arg(Clock(left), 8);
}

void ProgressLine::Draw(const File& file, qint64 done, qint64 total) {
    // A lane never begun has an invalid timer and counts as zero seconds, which means no rate.
    const double seconds = file.started.isValid() ? file.started.nsecsElapsed() / 1e9 : 0;
    DrawLine(file.name, Figures(done, total, seconds));
}

QString ProgressLine::FileCount(qint64 ended, qint64 known) {
    const QLocale german(QLocale::German, QLocale::Germany);
    // known is raised to ended, so the count never reads like "5/3" while the walk's totals lag
    // behind.
    return QStringLiteral(" %1/%2 Dateien").arg(german.toString(ended), german.toString(std::max(ended, known)));
}

void ProgressLine::BeginFiles(const QString& label) {
    files_.name = label;
    files_.started.start();
    filesRunning_ = true;
    bytesDone_ = bytesKnown_ = filesEnded_ = filesKnown_ = 0;
}

void ProgressLine::UpdateFiles(qint64 bytesDone, qint64 bytesKnown, qint64 filesEnded, qint64 filesKnown) {
    // Figures are stored only while a request runs and the line is enabled.
    if (!enabled_ || !filesRunning_) return;
    bytesDone_ = bytesDone;
    bytesKnown_ = bytesKnown;
    filesEnded_ = filesEnded;
    filesKnown_ = filesKnown;
    DrawFiles();
    // No hold applies: the files line is drawn over whichever lane stood there.
    shown_ = FilesLane;
}

void ProgressLine::EndFiles(bool succeeded) {
    if (!filesRunning_) return;
    // Cleared before the enabled check, so a disabled run still pairs BeginFiles with EndFiles.
    filesRunning_ = false;
    if (!enabled_) return;
    if (succeeded) {
        DrawFiles();
        std::fputs("\n", stderr);
    } else if (shown_ == FilesLane) {
        std::fputs("\r\x1b[K", stderr);
    }
    // After a failure, a single file's line that is shown keeps shown_ as it is.
    if (shown_ == FilesLane || succeeded) shown_ = -1;
    std::fflush(stderr);
}

void ProgressLine::DrawFiles() {
    const double seconds = files_.started.isValid() ? files_.started.nsecsElapsed() / 1e9 : 0;
    DrawLine(files_.name, FileCount(filesEnded_, filesKnown_) + Figures(bytesDone_, bytesKnown_, seconds));
}

void ProgressLine::DrawLine(const QString& shownName, const QString& figures) {
    // The name gives way to the figures on a narrow terminal.
    const int room = std::max(8, Columns() - 1 - static_cast<int>(figures.size()));
    QString name = Output::Escaped(shownName);
    // The name's end is kept: with room 10, "verzeichnis/datei.txt" becomes "…datei.txt".
    if (name.size() > room) name = QStringLiteral("…") + name.right(room - 1);
    const QString line = name.leftJustified(room) + figures;
    // Padding the name to room aligns the figures, and the erase clears what is left of a longer
    // previous line.
    std::fprintf(stderr, "\r%s\x1b[K", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace cli
