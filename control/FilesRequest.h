// A request of many files (DownloadFiles, UploadFiles) while it runs: how it runs, what it has
// told of the files that ended, and, where the server lacks the request, the names
// the control hands it one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct FilesRequest {
    int16_t side = 0;           // ZarnikDataServer::Side: 6 download, 5 upload
    uint32_t flags = 0;         // ZarnikDataServer::FilesFlag, summed
    // The server lacks CopyFiles: the control sends one Copy or Move per name.
    bool fileByFile = false;
    int id = 0;                 // tells a step left over from an earlier request apart

    // What has been told (FileEnded): the files, and the bytes of those that arrived.
    int64_t filesEnded = 0;
    int64_t bytesArrived = 0;
    // The first file that failed: with it the request ends, as the server's own does.
    std::optional<std::pair<int32_t, std::string>> firstFailure;

    // --- File by file ---
    std::vector<std::string> names;
    size_t next = 0;            // the index of the next name to send
    bool onLine = false;        // names[next - 1] is on the line: its completion is awaited
    // Why no further file starts (Abort, the line's end): the request's failure
    // when names are left and no file failed before.
    std::optional<std::pair<int32_t, std::string>> stop;

    bool Moves() const;
    bool GoesOn() const;
    // No further file may start: it was stopped, or a file failed without flag 4.
    bool Stopped() const;
    // The figures a request with nothing on the line has reached.
    int64_t FilesKnown() const { return fileByFile ? static_cast<int64_t>(names.size()) : filesEnded; }
};

// A path relative to a side's current folder, its elements parted by any of
// `separators`: not empty, no root, no drive, no empty, "." or ".." element, no NUL.
// The station's paths take "\\/" (a machine reached over SSH names relative paths
// with "/"), the local ones "/".
bool IsRelativeFilePath(const std::string& path, const char* separators);
// A name of the current folder itself, as Copy and Move take it: a relative path
// of one element, with neither separator nor a drive's colon in it.
bool IsPlainFileName(const std::string& name);
