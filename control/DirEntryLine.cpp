#include "DirEntryLine.h"

#include <charconv>
#include <limits>

#include <QString>

#include "LocaleDateTime.h"

namespace {

// Cuts the text before the first tab off `rest`; without a tab the field is empty
// and `rest` stays whole.
std::string_view CutField(std::string_view& rest) {
    const size_t tab = rest.find('\t');
    if (tab == std::string_view::npos) return {};
    const std::string_view field = rest.substr(0, tab);
    rest.remove_prefix(tab + 1);
    return field;
}

}  // namespace

DirEntryFields SplitDirEntryLine(std::string_view line) {
    DirEntryFields fields;
    fields.name = CutField(line);
    fields.size = CutField(line);
    fields.date = CutField(line);
    fields.time = line;
    return fields;
}

int64_t ReadDirEntrySize64(std::string_view sizeField) {
    char digits[32];
    size_t length = 0;
    bool leading = true;  // no digit but a zero yet (after the sign): zeros there add nothing
    for (size_t at = 0; at < sizeField.size(); ++at) {
        const char c = sizeField[at];
        if (c == '.') continue;
        if (leading && c == '0') {
            // A leading zero is dropped while a digit follows it: "000.320" is 320.
            size_t next = at + 1;
            while (next < sizeField.size() && sizeField[next] == '.') ++next;
            if (next < sizeField.size() && sizeField[next] >= '0' && sizeField[next] <= '9') continue;
        }
        if (c != '+' && c != '-') leading = false;
        if (length == sizeof digits) return 0;  // far too long for 64 bits
        digits[length++] = c;
    }
    const char* begin = digits;
    const char* end = digits + length;
    if (begin != end && *begin == '+') ++begin;  // from_chars takes '-' but not '+'
    if (begin == end || *begin == '+' || (*begin == '-' && begin != digits)) return 0;  // one sign at most
    int64_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, 10);
    if (error != std::errc() || stop != end) return 0;
    return value;
}

int32_t ReadDirEntrySize(std::string_view sizeField) {
    const int64_t value = ReadDirEntrySize64(sizeField);
    const bool fits = value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
    return fits ? static_cast<int32_t>(value) : 0;
}

double ReadDirEntryDateTime(std::string_view dateField, std::string_view timeField,
                            const platform::LocaleDateTimeReader& reader) {
    double days = 0.0;
    double fraction = 0.0;
    if (!dateField.empty())
        if (const auto date = reader.ReadDate(QString::fromUtf8(dateField.data(), static_cast<qsizetype>(dateField.size()))))
            days = *date;
    if (!timeField.empty())
        if (const auto time = reader.ReadTime(QString::fromUtf8(timeField.data(), static_cast<qsizetype>(timeField.size()))))
            fraction = *time;
    // Before day zero the time of day counts away from zero, as the date-time value
    // stores it (EncodeDateTime); adding it there would move the entry to the next day.
    return days < 0 ? days - fraction : days + fraction;
}
