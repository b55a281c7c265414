// The text line of one directory entry as the server sends it:
// name TAB size TAB date TAB time. Fields are cut from the front at single tabs;
// the time field keeps any further tabs. Nothing is trimmed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform { class LocaleDateTimeReader; }

struct DirEntryFields {
    std::string_view name, size, date, time;
};

// Splits a line; views point into `line`. A missing tab leaves that field empty
// and the rest of the line whole for the next.
DirEntryFields SplitDirEntryLine(std::string_view line);
// The size field with its full stops removed, as a 32-bit signed decimal
// (optional sign); 0 when empty, not a number or out of range.
int32_t ReadDirEntrySize(std::string_view sizeField);
// The same, read as a 64-bit signed decimal.
int64_t ReadDirEntrySize64(std::string_view sizeField);
// Date plus time of day as a date-time value; a field that cannot be read adds nothing.
double ReadDirEntryDateTime(std::string_view dateField, std::string_view timeField,
                            const platform::LocaleDateTimeReader& reader);
