// Reading a folder of the machine on the line's thread, handed over in batches
// as it is read: names that cannot be named back, links leading out of the
// drive and special files are left out and counted; no more than
// MaxListingEntries entries are read.
#pragma once

#include <functional>
#include <memory>

#include "Station.h"
#include "remote/RemoteLine.h"

// Lists `place` for the request `serial`; `batch` gets each batch on the event loop.
void ListOnLine(const std::shared_ptr<RemoteLine::Shared>& shared, quint64 serial, const Station::Place& place,
                const std::function<void(RemoteLine::Batch)>& batch);
