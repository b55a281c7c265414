// One directory entry as GetNextDirEntry delivers it; owned by the caller and
// filled in place.
#pragma once

#include <cstdint>
#include <string>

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
