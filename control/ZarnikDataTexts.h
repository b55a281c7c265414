// The control's own German texts and the error codes that go with them, built in
// one place. The texts of known (class-4) failures are the server's table
// (ZarnikDataFailureTexts.h), which the stand-in server sends too. Texts the server
// supplies are shown as received and never come from here.
#pragma once

#include <cstdint>
#include <string>

namespace ZarnikDataTexts {

// Error codes the control records for its own refusals and for result classes.
inline constexpr int32_t CodeBusyOrNotConnected = 0xFFFC;  // 65532
inline constexpr int32_t CodeNotPossible = 0xFFFD;         // 65533
inline constexpr int32_t CodeBadParameters = 0xFFFE;       // 65534
inline constexpr int32_t CodeUnknown = 0xFFFF;             // 65535
// The server went (left the bus, or stopped answering) while a request ran; the
// text is followed by the cause.
inline constexpr int32_t CodeServerGone = 0xFFFB;          // 65531
// Listing entries were dropped: more were waiting to be taken than the bound allows.
inline constexpr int32_t CodeEntriesDropped = 0xFFFA;      // 65530
// Messages of the server were dropped unread: too many waited to be taken in.
inline constexpr int32_t CodeMessagesDropped = 0xFFF9;     // 65529

// The text for one of the codes above.
const std::string& TextForCode(int32_t code);

// Why the server (`object`, as its reference describes it) is taken for gone when
// Abort went unanswered or failed (the cause after CodeServerGone's text).
std::string AbortUnanswered(const std::string& object, int boundMs);
std::string AbortFailed(const std::string& object);

// Why DownloadFiles or UploadFiles is refused before the server is asked (CodeNotPossible): flags
// it does not know; and, where the server lacks the request of many files, a
// folder's whole tree, or a name that is no plain file name of the current folder.
std::string FilesUnknownFlags(uint32_t flags);
std::string FilesTreeOneByOne();
std::string FilesNameOneByOne(const std::string& name);
// A request run file by file whose line ended, where the server gave no reason.
std::string FilesLineEnded();
// A file of a request run file by file whose call failed (CodeUnknown), and why.
std::string FileCallFailed(const std::string& cause);

}  // namespace ZarnikDataTexts
