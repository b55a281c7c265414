/*
 * Answers the flag tests of a running request of many files, and checks the paths and names such a
 * request may be given.
 */
#include "FilesRequest.h"

#include <string_view>

#include "ZarnikDataServer.h"

namespace Flag = ZarnikDataServer::FilesFlag;

bool FilesRequest::Moves() const { return (flags & Flag::Move) != 0; }

bool FilesRequest::GoesOn() const { return (flags & Flag::GoOn) != 0; }

// Example: a first failure without GoOn stops further files; with GoOn they go on until a stop is
// set.
bool FilesRequest::Stopped() const { return stop || (firstFailure && !GoesOn()); }

bool IsRelativeFilePath(const std::string& path, const char* separators) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    // A drive (C:) or a root leads out of the current folder.
    if (path.size() >= 2 && path[1] == ':') return false;
    size_t start = 0;
    while (true) {
        const size_t end = path.find_first_of(separators, start);
        const std::string_view element(path.data() + start, (end == std::string::npos ? path.size() : end) - start);
        if (element.empty() || element == "." || element == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

bool IsPlainFileName(const std::string& name) {
    // "a/b" passes as a relative path but not as a name; "C:x" fails both.
    return IsRelativeFilePath(name, "\\/") && name.find_first_of("\\/:") == std::string::npos;
}
