// The user's locale for dates and times, and the date-time value of the system:
// a double counting days since 1899-12-30, its fraction the time of day.
// The user's locale is QLocale() — the system's (LANG/LC_*) unless the program
// sets another default. All functions are pure apart from reading that locale.
#pragma once

#include <optional>

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

namespace platform {

QLocale UserLocale();

// Date-time values.
double EncodeDate(QDate date);                      // whole days since 1899-12-30
double EncodeTime(QTime time);                      // fraction of a day
double EncodeDateTime(QDate date, QTime time);
QDate DecodeDate(double dateTime);                  // the date part
QTime DecodeTime(double dateTime);                  // the time of day, to the millisecond
double Now();                                       // the current local date and time
double TimeOfDayNow();                              // the current time of day, date part zero

// Reads dates and times in one locale; build it once and reuse it, as it
// works out the locale's formats when constructed.
class LocaleDateTimeReader {
public:
    explicit LocaleDateTimeReader(const QLocale& locale = UserLocale());
    // See ParseDate and ParseTime below.
    std::optional<double> ReadDate(QStringView text) const;
    std::optional<double> ReadTime(QStringView text) const;

private:
    QString dateSeparator_;
    QString timeSeparator_;
    int dayIndex_ = 0, monthIndex_ = 1, yearIndex_ = 2;
    bool hasDateOrder_ = false;
    QString designators_[4];  // locale am, locale pm, "AM", "PM"
};

// Lenient parsing in the locale's order of day, month and year with its date
// separator: one- or two-digit day and month, two- or four-digit year (two digits
// fall within 80 years before and 19 after the current year). Blanks around are
// ignored. Gives whole days, or nothing when the text is not a date.
std::optional<double> ParseDate(const QString& text, const QLocale& locale = UserLocale());
// Hours, minutes and optional seconds with the locale's time separator (":" also
// accepted), optionally followed by the locale's or the English AM/PM designator.
// Gives the fraction of a day, or nothing when the text is not a time.
std::optional<double> ParseTime(const QString& text, const QLocale& locale = UserLocale());

// The locale's numeric short date with a four-digit year, e.g. "dd.MM.yyyy";
// "yyyy-MM-dd" where the locale's short date is not numeric (the C locale).
QString ShortDateFormat(const QLocale& locale = UserLocale());
// The locale's long time without a time zone, e.g. "HH:mm:ss".
QString LongTimeFormat(const QLocale& locale = UserLocale());
QString DateSeparator(const QLocale& locale = UserLocale());
QString TimeSeparator(const QLocale& locale = UserLocale());

QString FormatShortDate(double dateTime, const QLocale& locale = UserLocale());
QString FormatLongTime(double dateTime, const QLocale& locale = UserLocale());
// The general form: short date, a blank and the long time; the time is left out at
// exactly midnight, the date when the date part is zero.
QString FormatGeneralDateTime(double dateTime, const QLocale& locale = UserLocale());
// "HH:MM:SS" of the time-of-day part (hours 00 to 23, seconds truncated) with the
// locale's time separator in place of each colon.
QString FormatHoursMinutesSeconds(double dateTime, const QLocale& locale = UserLocale());

}  // namespace platform
