// The lenient reading of dates and times (ParseDate, ParseTime, LocaleDateTimeReader)
// in a German and an English locale, with arbitrary UTF-8 text; what it reads must
// come back the same through the locale's formatting (FormatShortDate,
// FormatLongTime, FormatHoursMinutesSeconds).
//
// Input: the text itself. Its first 8 bytes, as a date-time value, also go through
// decoding and formatting.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

#include "FuzzApplication.h"
#include "FuzzCheck.h"
#include "LocaleDateTime.h"

using namespace platform;

namespace {

struct LocaleUnderTest {
    QLocale locale;
    LocaleDateTimeReader reader;
    explicit LocaleUnderTest(const QLocale& l) : locale(l), reader(l) {}
};

// The time of day with its milliseconds dropped, as the long time form shows it.
double WholeSeconds(double dateTime) {
    const QTime time = DecodeTime(dateTime);
    return EncodeTime(QTime(time.hour(), time.minute(), time.second()));
}

void CheckReading(const QString& text, const LocaleUnderTest& under) {
    const std::optional<double> date = ParseDate(text, under.locale);
    FUZZ_CHECK(date == under.reader.ReadDate(text));
    if (date) {
        FUZZ_CHECK(std::trunc(*date) == *date);
        const QDate decoded = DecodeDate(*date);
        FUZZ_CHECK(decoded.isValid() && EncodeDate(decoded) == *date);
        const QString shown = FormatShortDate(*date, under.locale);
        FUZZ_CHECK(ParseDate(shown, under.locale) == date);
    }

    const std::optional<double> time = ParseTime(text, under.locale);
    FUZZ_CHECK(time == under.reader.ReadTime(text));
    if (time) {
        FUZZ_CHECK(*time >= 0.0 && *time < 1.0);
        FUZZ_CHECK(EncodeTime(DecodeTime(*time)) == *time);
        FUZZ_CHECK(ParseTime(FormatLongTime(*time, under.locale), under.locale) == WholeSeconds(*time));
        FUZZ_CHECK(ParseTime(FormatHoursMinutesSeconds(*time, under.locale), under.locale) == WholeSeconds(*time));
    }
    if (date && time) {
        const double both = EncodeDateTime(DecodeDate(*date), DecodeTime(*time));
        FUZZ_CHECK(DecodeDate(both) == DecodeDate(*date) && DecodeTime(both) == DecodeTime(*time));
        FUZZ_CHECK(!FormatGeneralDateTime(both, under.locale).isEmpty());
    }
}

// Any value decodes and formats without harm; one of years 1 to 9999 reads back.
void CheckValue(double value, const LocaleUnderTest& under) {
    const QDate date = DecodeDate(value);
    const QTime time = DecodeTime(value);
    FUZZ_CHECK(date.isValid() == time.isValid());
    const QString general = FormatGeneralDateTime(value, under.locale);
    const QString hms = FormatHoursMinutesSeconds(value, under.locale);
    FUZZ_CHECK(general.isEmpty() == !date.isValid() && hms.isEmpty() == !time.isValid());
    if (!date.isValid()) return;
    if (date.year() >= 1 && date.year() <= 9999)
        FUZZ_CHECK(ParseDate(FormatShortDate(value, under.locale), under.locale) == EncodeDate(date));
    FUZZ_CHECK(ParseTime(FormatLongTime(value, under.locale), under.locale) == WholeSeconds(value));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::EnsureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const LocaleUnderTest locales[] = {
        LocaleUnderTest(QLocale(QLocale::German, QLocale::Germany)),
        LocaleUnderTest(QLocale(QLocale::English, QLocale::UnitedStates)),
    };
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    double value = 0.0;
    if (size >= sizeof value) std::memcpy(&value, data, sizeof value);
    for (const LocaleUnderTest& under : locales) {
        CheckReading(text, under);
        if (size >= sizeof value) CheckValue(value, under);
    }
    return 0;
}
