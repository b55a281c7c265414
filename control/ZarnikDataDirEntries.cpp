// Taking queued directory entries out as records.
#include "DirEntryLine.h"
#include "LocaleDateTime.h"
#include "ZarnikDataControl.h"

// Directory lines are handed out before any file line. When both queues are empty, Name, Size and
// DateTime are cleared and NoEntry (2) is returned.
uint8_t TZarnikDataControl::GetNextDirEntry(TZarnikDataFileInfo& Info) {
    EntryQueue* queue = nullptr;
    uint8_t kind = DirEntryResult::NoEntry;
    if (FDirList && !FDirList->Empty()) {
        queue = FDirList.get();
        kind = DirEntryResult::Directory;
    } else if (FFileList && !FFileList->Empty()) {
        queue = FFileList.get();
        kind = DirEntryResult::File;
    }
    if (!queue) {
        Info.Name.clear();
        Info.Size = 0;
        Info.DateTime = 0.0;
        return DirEntryResult::NoEntry;
    }
    const std::string_view line = queue->PopFront();
    // The date reader is made on the first entry taken and kept for later calls.
    if (!dateTimeReader_) dateTimeReader_ = std::make_unique<platform::LocaleDateTimeReader>();
    const DirEntryFields fields = SplitDirEntryLine(line);
    Info.Kind = kind;
    Info.Name.assign(fields.name);
    // Only files read a size; a directory's stays 0.
    Info.Size = kind == DirEntryResult::File ? ReadDirEntrySize(fields.size) : 0;
    Info.DateTime = ReadDirEntryDateTime(fields.date, fields.time, *dateTimeReader_);
    return kind;
}
