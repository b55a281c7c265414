/*
 * Converts between QDate/QTime and the day-count double, whose whole part counts days from
 * 1899-12-30 and whose fraction is the time of day. It also reads and writes dates and times in a
 * locale's formats. The formatting functions derive a numeric short-date format and a zone-free
 * long-time format from the locale, then decode the double into a date and a time separately.
 * LocaleDateTimeReader works out the separators, the day-month-year order and the AM/PM words
 * once, in its constructor; ParseDate and ParseTime build a fresh reader on every call.
 */
#include "LocaleDateTime.h"

#include <cmath>

#include <QDateTime>
#include <QRegularExpression>

namespace platform {
namespace {

// Decoding rounds to whole milliseconds before splitting day from time, so 0.99999999999 becomes
// the next day at midnight rather than 23:59:59.999.
constexpr qint64 kMsPerDay = 86400000;
// Values beyond this, and values that are not finite, decode to an invalid date and time, so
// formatting them gives empty text.
constexpr double kMaxDays = 2958466.0;  // 9999-12-31 and its mirror below zero
const QDate kDayZero(1899, 12, 30);

// Removes every unquoted run of the letter `letter` and the blanks before it.
QString RemoveField(const QString& format, QChar letter) {
    QString out;
    bool quoted = false;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // A quote toggles quoting and is kept, so letters inside quoted literal text survive. For
        // example, "HH:mm:ss t" gives "HH:mm:ss".
        if (c == QLatin1Char('\'')) quoted = !quoted;
        // The blanks before each removed letter go too, so no gap is left behind; trimmed() then
        // clears any left at the start.
        if (!quoted && c == letter) {
            while (out.endsWith(QLatin1Char(' '))) out.chop(1);
            continue;
        }
        out += c;
    }
    return out.trimmed();
}

// The first run of non-letters after the first run of `letter` in `format`.
QString SeparatorAfter(const QString& format, const QString& letters, const QString& fallback) {
    // Skips to the first run of the given letters and past it, then collects what follows up to
    // the next letter or quote. For example, "dd.MM.yyyy" with "dMy" gives ".".
    int i = 0;
    while (i < format.size() && !letters.contains(format[i])) ++i;
    while (i < format.size() && letters.contains(format[i])) ++i;
    QString separator;
    while (i < format.size() && !format[i].isLetter() && format[i] != QLatin1Char('\'')) separator += format[i++];
    // A separator made only of blanks is kept as it is, since a blank is a real separator;
    // otherwise surrounding blanks are cut, so "d. M. yyyy" gives ".".
    separator = separator.trimmed().isEmpty() ? separator : separator.trimmed();
    // The fallback applies when the letters are absent or end the format.
    return separator.isEmpty() ? fallback : separator;
}

// Places the two digits in the current century, then shifts by a century to stay between 80 years
// before and 19 after now. With a current year ending in 25, "50" lands 25 years ahead and is
// moved back a century; "44" stays.
int TwoDigitYear(int yy) {
    const int current = QDate::currentDate().year();
    int year = current / 100 * 100 + yy;
    if (year > current + 19) year -= 100;
    else if (year <= current - 81) year += 100;
    return year;
}

// Accepts ASCII digits only, with both length bounds inclusive; other Unicode digits are refused.
bool AllDigits(QStringView text, int minLength, int maxLength) {
    if (text.size() < minLength || text.size() > maxLength) return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

}  // namespace

// Built on each call, so a later QLocale::setDefault takes effect.
QLocale UserLocale() { return QLocale(); }

// daysTo is negative before day zero, so 1899-12-29 encodes as -1.0.
double EncodeDate(QDate date) { return static_cast<double>(kDayZero.daysTo(date)); }

// For example, 18:00 is 64800000 ms, giving 0.75.
double EncodeTime(QTime time) { return time.msecsSinceStartOfDay() / static_cast<double>(kMsPerDay); }

double EncodeDateTime(QDate date, QTime time) {
    const double days = EncodeDate(date);
    const double fraction = EncodeTime(time);
    // Before day zero the time of day counts away from zero, as the facility stores it.
    return days < 0 ? days - fraction : days + fraction;
}

QDate DecodeDate(double dateTime) {
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > kMaxDays) return QDate();
    // Integer division after rounding truncates the time away: 2.75 gives day 2.
    if (dateTime >= 0) return kDayZero.addDays(llround(dateTime * kMsPerDay) / kMsPerDay);
    // For negatives the whole part is cut toward zero and the rest is read as time; only when that
    // rest rounds to a full day does the date move one further, so -1.9999999999 gives day -2.
    double days = std::trunc(dateTime);
    if (llround((days - dateTime) * kMsPerDay) >= kMsPerDay) days -= 1;
    return kDayZero.addDays(static_cast<qint64>(days));
}

QTime DecodeTime(double dateTime) {
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > kMaxDays) return QTime();
    qint64 ms;
    if (dateTime >= 0) {
        // Uses the same rounding as DecodeDate, so a value that rounds up to a whole day gives
        // midnight here and the next day there.
        ms = llround(dateTime * kMsPerDay) % kMsPerDay;
    } else {
        // The distance from the truncated whole part is the time, matching EncodeDateTime's
        // subtraction; -1.25 gives 06:00.
        ms = llround((std::trunc(dateTime) - dateTime) * kMsPerDay) % kMsPerDay;
    }
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
}

double Now() {
    const QDateTime now = QDateTime::currentDateTime();
    return EncodeDateTime(now.date(), now.time());
}

double TimeOfDayNow() { return EncodeTime(QTime::currentTime()); }

QString ShortDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // Some locales (the C locale among them) write the month as a word; the date
    // must stay numeric, so those take ISO 8601's order and separator.
    if (format.contains(QLatin1String("MMM")) || format.contains(QLatin1String("ddd")))
        return QStringLiteral("yyyy-MM-dd");
    // A four-digit year: widen "yy" unless it already is "yyyy".
    static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
    // The lookarounds leave "yyyy" alone and widen only a lone "yy", so "dd.MM.yy" becomes
    // "dd.MM.yyyy".
    format.replace(shortYear, QStringLiteral("yyyy"));
    return format;
}

QString LongTimeFormat(const QLocale& locale) {
    // The 't' field is the time zone; it is dropped together with the blanks before it.
    return RemoveField(locale.timeFormat(QLocale::LongFormat), QLatin1Char('t'));
}

QString DateSeparator(const QLocale& locale) {
    // Takes the separator after the first date field of the widened format, so "yyyy-MM-dd" gives
    // "-".
    return SeparatorAfter(ShortDateFormat(locale), QStringLiteral("dMy"), QStringLiteral("/"));
}

QString TimeSeparator(const QLocale& locale) {
    // Takes what follows the hour field, for example ":" in "HH:mm:ss".
    return SeparatorAfter(LongTimeFormat(locale), QStringLiteral("hH"), QStringLiteral(":"));
}

LocaleDateTimeReader::LocaleDateTimeReader(const QLocale& locale)
    : dateSeparator_(DateSeparator(locale)), timeSeparator_(TimeSeparator(locale)) {
    // The order of day, month and year as the short format gives them.
    const QString format = ShortDateFormat(locale);
    const int dayAt = format.indexOf(QLatin1Char('d'));
    const int monthAt = format.indexOf(QLatin1Char('M'));
    const int yearAt = format.indexOf(QLatin1Char('y'));
    // Unless all three letters occur, the ranks mean nothing and ReadDate refuses every text.
    hasDateOrder_ = dayAt >= 0 && monthAt >= 0 && yearAt >= 0;
    // A field's index is the number of the other two that come before it. "dd.MM.yyyy" gives day
    // 0, month 1, year 2; "MM/dd/yyyy" gives month 0, day 1, year 2.
    const auto rank = [&](int at) { return (at > dayAt) + (at > monthAt) + (at > yearAt); };
    dayIndex_ = rank(dayAt);
    monthIndex_ = rank(monthAt);
    yearIndex_ = rank(yearAt);
    // Either locale word may be empty; ReadTime skips an empty word.
    designators_[0] = locale.amText();
    designators_[1] = locale.pmText();
    designators_[2] = QStringLiteral("AM");
    designators_[3] = QStringLiteral("PM");
}

std::optional<double> LocaleDateTimeReader::ReadDate(QStringView text) const {
    if (!hasDateOrder_) return std::nullopt;
    // Splits on the whole separator string, so a missing separator or a trailing one (as in
    // "1.2.24.") gives the wrong number of parts and fails.
    const auto parts = text.trimmed().split(dateSeparator_);
    if (parts.size() != 3) return std::nullopt;
    const QStringView day = parts[dayIndex_];
    const QStringView month = parts[monthIndex_];
    const QStringView year = parts[yearIndex_];
    if (!AllDigits(day, 1, 2) || !AllDigits(month, 1, 2)) return std::nullopt;
    // A year has two or four digits; three are refused.
    if (!AllDigits(year, 2, 2) && !AllDigits(year, 4, 4)) return std::nullopt;
    const int yearValue = year.size() == 2 ? TwoDigitYear(year.toInt()) : year.toInt();
    const QDate date(yearValue, month.toInt(), day.toInt());
    // QDate rejects impossible days such as 31.02, which then give nothing.
    if (!date.isValid()) return std::nullopt;
    return EncodeDate(date);
}

std::optional<double> LocaleDateTimeReader::ReadTime(QStringView text) const {
    QStringView rest = text.trimmed();
    // An AM/PM designator at the end: the locale's own first, then the English ones.
    int designator = 0;  // 0 none, 1 am, 2 pm
    // Stops at the first word that matches, so only one designator is cut. i % 2 maps the even
    // slots to am and the odd slots to pm.
    for (int i = 0; i < 4 && designator == 0; ++i) {
        const QString& word = designators_[i];
        if (!word.isEmpty() && rest.endsWith(word, Qt::CaseInsensitive)) {
            designator = i % 2 + 1;
            rest = rest.left(rest.size() - word.size()).trimmed();
        }
    }
    // Falls back to ":" when the locale's separator is absent, so "14:30" still reads in a locale
    // that uses another separator.
    const QStringView separator =
        rest.contains(timeSeparator_) ? QStringView(timeSeparator_) : QStringView(u":");
    const auto parts = rest.split(separator);
    // Two parts are hours and minutes; three add seconds, which may carry a fraction after ".".
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    if (!AllDigits(parts[0], 1, 2) || !AllDigits(parts[1], 1, 2)) return std::nullopt;
    int hours = parts[0].toInt();
    const int minutes = parts[1].toInt();
    int seconds = 0;
    int milliseconds = 0;
    if (parts.size() == 3) {
        const auto secondParts = parts[2].split(u'.');
        if (secondParts.size() > 2 || !AllDigits(secondParts[0], 1, 2)) return std::nullopt;
        seconds = secondParts[0].toInt();
        if (secondParts.size() == 2) {
            if (!AllDigits(secondParts[1], 1, 3)) return std::nullopt;
            // Fraction digits are padded on the right, so ".5" is 500 ms and ".05" is 50 ms.
            milliseconds = secondParts[1].toString().leftJustified(3, QLatin1Char('0')).toInt();
        }
    }
    if (designator != 0) {
        // With a designator the hours must be 1 to 12. 12 AM becomes 0, 12 PM stays 12, and 3 PM
        // gives 15.
        if (hours < 1 || hours > 12) return std::nullopt;
        hours = hours % 12 + (designator == 2 ? 12 : 0);
    }
    const QTime time(hours, minutes, seconds, milliseconds);
    // QTime refuses hours above 23 and minutes or seconds above 59, so "24:00" gives nothing.
    if (!time.isValid()) return std::nullopt;
    return EncodeTime(time);
}

std::optional<double> ParseDate(const QString& text, const QLocale& locale) {
    return LocaleDateTimeReader(locale).ReadDate(text);
}

std::optional<double> ParseTime(const QString& text, const QLocale& locale) {
    return LocaleDateTimeReader(locale).ReadTime(text);
}

QString FormatShortDate(double dateTime, const QLocale& locale) {
    const QDate date = DecodeDate(dateTime);
    return date.isValid() ? locale.toString(date, ShortDateFormat(locale)) : QString();
}

QString FormatLongTime(double dateTime, const QLocale& locale) {
    const QTime time = DecodeTime(dateTime);
    return time.isValid() ? locale.toString(time, LongTimeFormat(locale)) : QString();
}

QString FormatGeneralDateTime(double dateTime, const QLocale& locale) {
    const QDate date = DecodeDate(dateTime);
    const QTime time = DecodeTime(dateTime);
    if (!date.isValid() || !time.isValid()) return QString();
    // Day zero counts as no date, so 0.5 gives only the time and 1.0 only the date.
    const bool hasDate = date != kDayZero;
    const bool hasTime = time.msecsSinceStartOfDay() != 0;
    if (!hasDate) return FormatLongTime(dateTime, locale);
    if (!hasTime) return FormatShortDate(dateTime, locale);
    return FormatShortDate(dateTime, locale) + QLatin1Char(' ') + FormatLongTime(dateTime, locale);
}

QString FormatHoursMinutesSeconds(double dateTime, const QLocale& locale) {
    const QTime time = DecodeTime(dateTime);
    if (!time.isValid()) return QString();
    const QString separator = TimeSeparator(locale);
    // Each part is padded to two digits; second() drops the decoded milliseconds instead of
    // rounding them.
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return two(time.hour()) + separator + two(time.minute()) + separator + two(time.second());
}

}  // namespace platform
