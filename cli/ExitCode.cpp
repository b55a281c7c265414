#include "ExitCode.h"

#include <ZarnikData/ZarnikDataControl.h>
#include <ZarnikData/ZarnikDataServer.h>

namespace cli {

ExitCode ExitCodeOfRequestFailure(int32_t errorCode) {
    namespace Failure = ZarnikDataServer::Failure;
    if (errorCode == TZarnikDataControl::ServerGoneCode) return ExitCode::ServerGone;
    const auto resultClass = static_cast<uint16_t>(static_cast<uint32_t>(errorCode) >> 16);
    const auto detail = static_cast<uint16_t>(errorCode & 0xFFFF);
    if (resultClass == ZarnikDataServer::ResultClass::KnownFailure) {
        switch (detail) {
            case Failure::DosAccessDenied:
            case Failure::NotFound:
            case Failure::AccessDenied:
            case Failure::AlreadyExists:
            case Failure::PathInaccessible:
            case Failure::FileNotFound:
                return ExitCode::NotFoundOrRefused;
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

}  // namespace cli
