#include "EntryLine.h"

#include <QDateTime>

#include "LocaleDateTime.h"

namespace EntryLine {

QString GroupedSize(qint64 size) {
    QString digits = QString::number(size);
    for (int at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char('.'));
    return digits;
}

Formatter::Formatter()
    : locale_(platform::UserLocale()),
      dateFormat_(platform::ShortDateFormat(locale_)),
      timeFormat_(platform::LongTimeFormat(locale_)) {}

QString Formatter::Format(const QFileInfo& entry) const {
    const QDateTime modified = entry.lastModified();
    const QChar tab(u'\t');
    return entry.fileName() + tab + GroupedSize(entry.isDir() ? 0 : entry.size()) + tab +
           locale_.toString(modified.date(), dateFormat_) + tab + locale_.toString(modified.time(), timeFormat_);
}

}  // namespace EntryLine
