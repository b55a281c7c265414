// Turns queued listing lines into TZarnikDataFileInfo records: what
// TZarnikDataControl::GetNextDirEntry delivers.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "ZarnikDataFileInfo.h"

namespace platform { class LocaleDateTimeReader; }

class TDirEntryReader {
public:
    TDirEntryReader();
    ~TDirEntryReader();
    TDirEntryReader(const TDirEntryReader&) = delete;
    TDirEntryReader& operator=(const TDirEntryReader&) = delete;

    // Fills `Info` from one line (Kind 0 for a directory, whose size is not read;
    // 1 for a file) and answers that Kind.
    uint8_t Read(bool directory, std::string_view line, TZarnikDataFileInfo& Info);
    // No line was left: Name, Size and DateTime cleared, Kind kept. Answers NoEntry.
    static uint8_t ReadNothing(TZarnikDataFileInfo& Info);

private:
    // The user's date and time settings, read once on first use.
    std::unique_ptr<platform::LocaleDateTimeReader> dateTimeReader_;
};
