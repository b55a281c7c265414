#pragma once
// Result codes the stand-in answers with that carry no text of its own.

#include <QtGlobal>

#include "ZarnikDataServer.h"

namespace ResultCodes {

// Class 4: a known failure, the detail one of ZarnikDataServer::Failure.
constexpr qint32 Failure(uint16_t detail) {
    return ZarnikDataServer::MakeResult(ZarnikDataServer::ResultClass::KnownFailure, detail);
}

// Class 2: the request's arguments are refused.
inline constexpr qint32 BadArguments = ZarnikDataServer::MakeResult(ZarnikDataServer::ResultClass::BadArguments, 0);

}  // namespace ResultCodes
