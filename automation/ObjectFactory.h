// Creating automation objects by programmatic identifier (ProgID): first from the
// in-process registry of factories, else as a local server on the session bus.
#pragma once

#include <functional>

#include <QString>

#include "DispatchObject.h"

namespace automation {

using ObjectFactory = std::function<DispatchPtr()>;

// Registers an in-process factory for progId, replacing any earlier one. UI thread only.
void RegisterFactory(const QString& progId, ObjectFactory factory);
// Removes the in-process factory for progId, if any. UI thread only.
void UnregisterFactory(const QString& progId);

// Creates a new object. Raises AutomationError (CreateFailed) naming the ProgID
// when neither the registry nor the session bus can supply one. UI thread only;
// may process events while it waits for a local server.
DispatchPtr CreateObject(const QString& progId);

// RAII registration for tests and embedders.
class ScopedFactory {
public:
    ScopedFactory(QString progId, ObjectFactory factory);
    ~ScopedFactory();
    ScopedFactory(const ScopedFactory&) = delete;
    ScopedFactory& operator=(const ScopedFactory&) = delete;

private:
    QString progId_;
};

}  // namespace automation
