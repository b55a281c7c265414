// One directory entry as GetNextDirEntry delivers it, and what a listing left
// out as GetLeftOutEntries tells it; owned by the caller and filled in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TZarnikDataFileInfo {
    uint8_t Kind = 0;       // 0 directory, anything else a file (1)
    std::string Name;       // UTF-8
    int32_t Size = 0;       // bytes; always 0 for a directory, and 0 when the size does not fit 32 bits
    double DateTime = 0.0;  // days since 1899-12-30, the fraction the time of day; 0 when unreadable
    // The same size field read to 64 bits, so that files of 2 GiB and more show
    // their size: equal to Size whenever that fits; 0 for a directory or a field
    // that is not a number within 64 bits.
    int64_t FullSize = 0;
};

// What GetNextDirEntry answers: the Kind of the entry it delivered, or NoEntry.
namespace DirEntryResult {
inline constexpr uint8_t Directory = 0;
inline constexpr uint8_t File = 1;
inline constexpr uint8_t NoEntry = 2;
}  // namespace DirEntryResult

// An entry that a listing left out, and why.
struct TZarnikDataLeftOutEntry {
    // UTF-8. A name that is no text, or holds a control character, is escaped:
    // each such byte as \xHH (\t, \n, \r as such) and each backslash doubled.
    std::string Name;
    // Why, in German: "Name ist kein gültiges UTF-8", "symbolische Verknüpfung (auf der
    // Station nicht verfolgt)", "keine gewöhnliche Datei", ...
    std::string Reason;
};

// What a listing left out: how many entries, and the first of them.
struct TZarnikDataLeftOut {
    int64_t Count = 0;
    std::vector<TZarnikDataLeftOutEntry> Entries;  // at most 1,000 (the server's bound), in the listing's order
};
