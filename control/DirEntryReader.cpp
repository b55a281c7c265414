/*
 * Fills file-info records from listing lines. Read splits a line into its name, size and date-time
 * fields; ReadNothing clears the record once no line is left.
 */
#include "DirEntryReader.h"

#include "DirEntryLine.h"
#include "LocaleDateTime.h"

TDirEntryReader::TDirEntryReader() = default;
TDirEntryReader::~TDirEntryReader() = default;

uint8_t TDirEntryReader::Read(bool directory, std::string_view line, TZarnikDataFileInfo& Info) {
    // Made on first use, so a reader that never serves a listing never reads the locale.
    if (!dateTimeReader_) dateTimeReader_ = std::make_unique<platform::LocaleDateTimeReader>();
    const DirEntryFields fields = SplitDirEntryLine(line);
    const uint8_t kind = directory ? DirEntryResult::Directory : DirEntryResult::File;
    Info.Kind = kind;
    Info.Name.assign(fields.name);
    Info.FullSize = directory ? 0 : ReadDirEntrySize64(fields.size);
    // A file of 3,000,000,000 bytes keeps that figure in FullSize, while Size answers 0.
    const bool fits = Info.FullSize >= INT32_MIN && Info.FullSize <= INT32_MAX;
    Info.Size = fits ? static_cast<int32_t>(Info.FullSize) : 0;
    Info.DateTime = ReadDirEntryDateTime(fields.date, fields.time, *dateTimeReader_);
    return kind;
}

uint8_t TDirEntryReader::ReadNothing(TZarnikDataFileInfo& Info) {
    Info.Name.clear();
    Info.Size = 0;
    Info.FullSize = 0;
    Info.DateTime = 0.0;
    return DirEntryResult::NoEntry;
}
