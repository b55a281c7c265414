// What every part of a line to a machine shares: the result codes it answers
// with, the bound of a listing, and how names, sizes and paths of the machine
// are handled. Used on the line's thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include <QByteArray>
#include <QString>

#include "ResultCodes.h"
#include "ZarnikDataServer.h"

namespace sftpline {

inline constexpr qint32 NotFound = ResultCodes::Failure(ZarnikDataServer::Failure::NotFound);
inline constexpr qint32 AccessDenied = ResultCodes::Failure(ZarnikDataServer::Failure::AccessDenied);
inline constexpr qint32 OpenFailed = ResultCodes::Failure(ZarnikDataServer::Failure::OpenFailed);
inline constexpr qint32 LoginFailed = ResultCodes::Failure(ZarnikDataServer::Failure::LoginFailed);
inline constexpr qint32 NoAnswer = ResultCodes::Failure(ZarnikDataServer::Failure::NoAnswer);
inline constexpr qint32 PathInaccessible = ResultCodes::Failure(ZarnikDataServer::Failure::PathInaccessible);
inline constexpr qint32 TransferFailed = ResultCodes::Failure(ZarnikDataServer::Failure::Transfer);
inline constexpr qint32 DiskError = ResultCodes::Failure(ZarnikDataServer::Failure::DiskError);

// One listing, or one folder looked through for a name in another case, reads no
// more entries than this: a server that never ends a listing cannot keep the line.
inline constexpr size_t MaxListingEntries = size_t{1} << 24;

// What a step on the line came to: 0, a code (and its text), or the line gone.
struct Outcome {
    qint32 code = 0;
    QString text;
    bool lost = false;  // the line is gone; `text` says why
};

inline qint64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether a remote name can be named back exactly: the station's names are text,
// so a name that is no valid UTF-8 would come back as another one.
inline bool Nameable(const QByteArray& name) { return QString::fromUtf8(name).toUtf8() == name; }

// A size as a listing and a progress show it: one beyond their range is shown as the largest.
inline qint64 ShownSize(uint64_t size) {
    return static_cast<qint64>(std::min<uint64_t>(size, std::numeric_limits<qint64>::max()));
}

inline QByteArray Child(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

}  // namespace sftpline
