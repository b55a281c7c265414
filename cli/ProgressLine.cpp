#include "ProgressLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QLocale>
#include <algorithm>
#include <cstdio>

namespace cli {

namespace {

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

void ProgressLine::Begin(const QString& name) {
    name_ = name;
    drawn_ = false;
    started_.start();
}

void ProgressLine::Update(qint64 bytesDone, qint64 bytesTotal) {
    if (enabled_) Draw(bytesDone, bytesTotal);
}

void ProgressLine::End(bool arrived, qint64 size) {
    if (!enabled_) return;
    if (arrived) {
        Draw(size, size);
        std::fputs("\n", stderr);
    } else if (drawn_) {
        std::fputs("\r\x1b[K", stderr);
    }
    std::fflush(stderr);
    drawn_ = false;
}

int ProgressLine::Columns() const {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
    return 80;
}

void ProgressLine::Draw(qint64 done, qint64 total) {
    const QLocale locale;
    const double seconds = started_.nsecsElapsed() / 1e9;
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    const qint64 perSecond = seconds > 0.05 ? static_cast<qint64>(done / seconds) : 0;
    const qint64 left = perSecond > 0 ? (total - done) / perSecond : (done >= total ? 0 : -1);
    const QString figures =
        QStringLiteral(" %1 %2 %3/s %4")
            .arg(QStringLiteral("%1%").arg(percent), 4)
            .arg(locale.formattedDataSize(done, 1, QLocale::DataSizeTraditionalFormat), 10)
            .arg(locale.formattedDataSize(perSecond, 1, QLocale::DataSizeTraditionalFormat), 10)
            .arg(Clock(left), 8);
    // The name gives way to the figures on a narrow terminal.
    const int room = std::max(8, Columns() - 1 - static_cast<int>(figures.size()));
    QString name = name_;
    if (name.size() > room) name = QStringLiteral("…") + name.right(room - 1);
    const QString line = name.leftJustified(room) + figures;
    std::fprintf(stderr, "\r%s\x1b[K", line.toLocal8Bit().constData());
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace cli
