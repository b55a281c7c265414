/*
 * Checks the platform date-time helpers, which hold a moment as a double: whole days counted from
 * 30 December 1899, plus the time of day as a fraction of one day. The helpers turn these values
 * into QDate and QTime and back, take date and time formats and separators from a QLocale, format
 * values, and parse text leniently into an optional value. Parse cases come from tables, and the
 * last test parses what the formatters wrote and checks that the same value comes back.
 */
#include <gtest/gtest.h>

#include "LocaleDateTime.h"

using namespace platform;

namespace {

// Fixed locales, so that the expected strings do not depend on the machine's own locale.
const QLocale kGerman(QLocale::German, QLocale::Germany);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Day gives whole days only and At gives only the fraction, so adding the two gives one combined
// value.
double Day(int y, int m, int d) { return EncodeDate(QDate(y, m, d)); }
double At(int h, int m, int s) { return EncodeTime(QTime(h, m, s)); }

}  // namespace

TEST(DateTimeValue, CountsDaysFromDecember30th1899) {
    EXPECT_EQ(Day(1899, 12, 30), 0.0);
    // 1899-12-31 is day 1, so 1900-01-01 is day 2.
    EXPECT_EQ(Day(1900, 1, 1), 2.0);
    EXPECT_EQ(Day(2000, 1, 1), 36526.0);
    // 12 hours is 12/24 of a day, which is 0.5; the double comparison allows for fractions that
    // binary cannot hold exactly.
    EXPECT_DOUBLE_EQ(At(12, 0, 0), 0.5);
    // 36526.75 splits into day 36526, which is 2000-01-01, and 0.75 × 24 = 18 hours.
    EXPECT_EQ(DecodeDate(36526.75), QDate(2000, 1, 1));
    EXPECT_EQ(DecodeTime(36526.75), QTime(18, 0, 0));
    // 0.99999999999 × 86 400 000 ms is less than 0.001 ms short of midnight, so the time rounds up
    // to 00:00:00. The next assertion expects 31 December, so decoding the date applies the same
    // rounding and carries the day forward.
    EXPECT_EQ(DecodeTime(0.99999999999), QTime(0, 0, 0));  // rounds into the next day
    EXPECT_EQ(DecodeDate(0.99999999999), QDate(1899, 12, 31));
    // A value far outside the range of QDate gives an invalid date, not an overflowed one.
    EXPECT_FALSE(DecodeDate(1e300).isValid());
}

TEST(LocaleFormats, ShortDateHasAFourDigitYearAndLongTimeNoZone) {
    EXPECT_EQ(ShortDateFormat(kGerman), QStringLiteral("dd.MM.yyyy"));
    EXPECT_EQ(LongTimeFormat(kGerman), QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(ShortDateFormat(kEnglish), QStringLiteral("M/d/yyyy"));
    // In Qt format strings 't' is the time zone, so its absence means the long time carries no
    // zone.
    EXPECT_FALSE(LongTimeFormat(kEnglish).contains(QLatin1Char('t')));
    // The C locale gives the numeric form, and the next assertion shows ParseDate reads that form
    // too.
    EXPECT_EQ(ShortDateFormat(QLocale::c()), QStringLiteral("yyyy-MM-dd"));  // numeric everywhere
    EXPECT_EQ(ParseDate(QStringLiteral("2024-03-05"), QLocale::c()), Day(2024, 3, 5));
    EXPECT_EQ(DateSeparator(kGerman), QStringLiteral("."));
    EXPECT_EQ(DateSeparator(kEnglish), QStringLiteral("/"));
    EXPECT_EQ(TimeSeparator(kGerman), QStringLiteral(":"));

    const double value = Day(2024, 3, 5) + At(14, 7, 9);
    EXPECT_EQ(FormatShortDate(value, kGerman), QStringLiteral("05.03.2024"));
    EXPECT_EQ(FormatLongTime(value, kGerman), QStringLiteral("14:07:09"));
    EXPECT_EQ(FormatShortDate(value, kEnglish), QStringLiteral("3/5/2024"));
    // The English long time uses 12 hours with no leading zero. Only its start and its end are
    // checked, so the character between the time and "PM" is not fixed.
    EXPECT_TRUE(FormatLongTime(value, kEnglish).startsWith(QStringLiteral("2:07:09")));
    EXPECT_TRUE(FormatLongTime(value, kEnglish).endsWith(QStringLiteral("PM")));
}

// A zero fraction drops the time part and a zero day drops the date part. Value 0.0 has both, and
// it prints the time, so the result is never empty.
TEST(LocaleFormats, GeneralFormLeavesOutMidnightAndDayZero) {
    EXPECT_EQ(FormatGeneralDateTime(Day(2024, 3, 5) + At(14, 7, 9), kGerman), QStringLiteral("05.03.2024 14:07:09"));
    EXPECT_EQ(FormatGeneralDateTime(Day(2024, 3, 5), kGerman), QStringLiteral("05.03.2024"));
    EXPECT_EQ(FormatGeneralDateTime(0.0, kGerman), QStringLiteral("00:00:00"));
    EXPECT_EQ(FormatGeneralDateTime(At(0, 1, 5), kGerman), QStringLiteral("00:01:05"));
}

// Whole days are dropped rather than added to the hours, so 1 day and 2:03:04 prints as 02:03:04.
// The extra 0.9 s is cut off and does not round 59 s up to a full minute.
TEST(LocaleFormats, HoursMinutesSecondsCountFromZeroEachDay) {
    EXPECT_EQ(FormatHoursMinutesSeconds(At(0, 1, 5), kGerman), QStringLiteral("00:01:05"));
    EXPECT_EQ(FormatHoursMinutesSeconds(1.0 + At(2, 3, 4), kGerman), QStringLiteral("02:03:04"));  // 26 hours
    EXPECT_EQ(FormatHoursMinutesSeconds(At(0, 0, 59) + 0.9 / 86400, kGerman), QStringLiteral("00:00:59"));
}

// One parse row; an empty expected value means the parse must fail.
struct DateCase {
    const char* text;
    bool german;
    std::optional<QDate> expected;
};

TEST(LenientDateParsing, FollowsTheLocalesOrderAndSeparator) {
    // The year expected for "24" comes from the century of the current year, while "99" is
    // expected as 1999. So two-digit years are not all placed in one fixed century.
    const int century = QDate::currentDate().year() / 100 * 100;
    const DateCase cases[] = {
        {"05.03.2024", true, QDate(2024, 3, 5)},
        {"5.3.2024", true, QDate(2024, 3, 5)},
        {" 5.3.24 ", true, QDate(century + 24, 3, 5)},
        {"31.12.1999", true, QDate(1999, 12, 31)},
        {"3/5/2024", false, QDate(2024, 3, 5)},
        {"12/31/99", false, QDate(1999, 12, 31)},
        {"31.02.2024", true, std::nullopt},   // no such day
        {"05/03/2024", true, std::nullopt},   // wrong separator
        {"5.3.202", true, std::nullopt},      // three-digit year
        {"5.3", true, std::nullopt},
        {"123.3.2024", true, std::nullopt},
        {"a.b.cccc", true, std::nullopt},
        {"", true, std::nullopt},
        {"13/31/2024", false, std::nullopt},  // month first in English
    };
    for (const auto& c : cases) {
        const auto parsed = ParseDate(QString::fromUtf8(c.text), c.german ? kGerman : kEnglish);
        if (c.expected) {
            // ASSERT ends the test before an empty optional is dereferenced; the streamed text
            // names the failing row.
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(*parsed, EncodeDate(*c.expected)) << c.text;
        } else {
            EXPECT_FALSE(parsed.has_value()) << c.text;
        }
    }
}

struct TimeCase {
    const char* text;
    bool german;
    std::optional<QTime> expected;
};

// Designators are read in any case, and 12 AM is midnight. The parser refuses 24:00, a PM hour
// above 12, a lone hour, text after a tab, and four fields.
TEST(LenientTimeParsing, ReadsHoursMinutesSecondsAndDesignators) {
    const TimeCase cases[] = {
        {"14:07:09", true, QTime(14, 7, 9)},
        {"9:05", true, QTime(9, 5)},
        {"23:59:59", true, QTime(23, 59, 59)},
        {"2:07:09 PM", false, QTime(14, 7, 9)},
        {"12:00 AM", false, QTime(0, 0)},
        {"12:30 pm", false, QTime(12, 30)},
        {"2:07 PM", true, QTime(14, 7)},  // English designators are taken everywhere
        {"24:00", true, std::nullopt},
        {"13:00 PM", false, std::nullopt},
        {"14", true, std::nullopt},
        {"14:07:09\textra", true, std::nullopt},
        {"", true, std::nullopt},
        {"1:2:3:4", true, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseTime(QString::fromUtf8(c.text), c.german ? kGerman : kEnglish);
        if (c.expected) {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_DOUBLE_EQ(*parsed, EncodeTime(*c.expected)) << c.text;
        } else {
            EXPECT_FALSE(parsed.has_value()) << c.text;
        }
    }
}

// Each locale must parse back the exact date and time its own formatters write, including the
// English 12-hour time with a single-digit hour.
TEST(LenientParsing, RoundTripsWhatTheFormatsWrite) {
    for (const QLocale& locale : {kGerman, kEnglish}) {
        const double value = Day(2031, 11, 28) + At(7, 8, 9);
        EXPECT_EQ(ParseDate(FormatShortDate(value, locale), locale), Day(2031, 11, 28)) << locale.name().toStdString();
        EXPECT_DOUBLE_EQ(*ParseTime(FormatLongTime(value, locale), locale), At(7, 8, 9)) << locale.name().toStdString();
    }
}
