#include "ExitCode.h"

#include <ZarnikData/ZarnikDataControl.h>
#include <ZarnikData/ZarnikDataServer.h>

namespace cli {

ExitCode ExitCodeOfRequestFailure(int32_t errorCode, bool upload) {
    namespace Failure = ZarnikDataServer::Failure;
    if (errorCode == TZarnikDataControl::ServerGoneCode) return ExitCode::ServerGone;
    const auto resultClass = static_cast<uint16_t>(static_cast<uint32_t>(errorCode) >> 16);
    const auto detail = static_cast<uint16_t>(errorCode & 0xFFFF);
    if (resultClass == ZarnikDataServer::ResultClass::KnownFailure) {
        switch (detail) {
            case Failure::DosAccessDenied:
            case Failure::NotFound:
            case Failure::AccessDenied:
            case Failure::PathInaccessible:
            case Failure::FileNotFound:
                return ExitCode::NotFoundOrRefused;
            // The target is kept: a folder or a link stands where the file would
            // land. A download's lands here: this machine refused, not the station.
            case Failure::AlreadyExists:
                return upload ? ExitCode::NotFoundOrRefused : ExitCode::TransferFailed;
            case Failure::LoginFailed:
            case Failure::NoAnswer:
                return ExitCode::ConnectionFailed;
            default:
                return ExitCode::TransferFailed;
        }
    }
    // 65534 "Falsche Parameter angegeben": the station refused what it was given.
    if (errorCode == 0xFFFE) return ExitCode::NotFoundOrRefused;
    // 65532: not connected (any more) or busy: the line is gone.
    if (errorCode == 0xFFFC) return ExitCode::ConnectionFailed;
    return ExitCode::TransferFailed;
}

bool IsLocalDiskFull(int32_t errorCode, const QString& text) {
    namespace Failure = ZarnikDataServer::Failure;
    const auto resultClass = static_cast<uint16_t>(static_cast<uint32_t>(errorCode) >> 16);
    const auto detail = static_cast<uint16_t>(errorCode & 0xFFFF);
    return resultClass == ZarnikDataServer::ResultClass::KnownFailure &&
           (detail == Failure::DiskFull || detail == Failure::DiskError) &&
           text.endsWith(QStringLiteral("Datenträger voll"));
}

}  // namespace cli
