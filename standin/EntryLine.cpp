#include "EntryLine.h"

#include <QDateTime>

#include "LocaleDateTime.h"

namespace EntryLine {

QString GroupedSize(qint64 size) {
    QString digits = QString::number(size);
    for (int at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char('.'));
    return digits;
}

QString Format(const QFileInfo& entry) {
    const QLocale locale = platform::UserLocale();
    const QDateTime modified = entry.lastModified();
    const QChar tab(u'\t');
    return entry.fileName() + tab + GroupedSize(entry.isDir() ? 0 : entry.size()) + tab +
           locale.toString(modified.date(), platform::ShortDateFormat(locale)) + tab +
           locale.toString(modified.time(), platform::LongTimeFormat(locale));
}

}  // namespace EntryLine
