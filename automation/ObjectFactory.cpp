/*
 * Keeps a process-wide map from ProgID to in-process factory. CreateObject consults that map
 * before creating a bus object, and a null result from either source becomes CreateFailed.
 * ScopedFactory ties one registration to a scope.
 */
#include "ObjectFactory.h"

#include <map>

#include "AutomationError.h"
#include "AutomationTexts.h"
#include "bus/BusObject.h"

namespace automation {
namespace {

std::map<QString, ObjectFactory>& Registry() {
    // A function-local static is built on first use, so the map exists even when registration runs
    // during another static initialiser.
    static std::map<QString, ObjectFactory> registry;
    return registry;
}

}  // namespace

void RegisterFactory(const QString& progId, ObjectFactory factory) {
    Registry()[progId] = std::move(factory);
}

void UnregisterFactory(const QString& progId) { Registry().erase(progId); }

DispatchPtr CreateObject(const QString& progId) {
    DispatchPtr object;
    const auto found = Registry().find(progId);
    if (found != Registry().end()) {
        // Copy first: a factory may (un)register others while it runs.
        const ObjectFactory factory = found->second;
        object = factory();
    } else {
        object = bus::BusObject::Create(progId);
    }
    if (!object)
        throw AutomationError(ErrorName::CreateFailed,
                              Texts::ObjectNotCreated(progId));
    return object;
}

ScopedFactory::ScopedFactory(QString progId, ObjectFactory factory) : progId_(std::move(progId)) {
    RegisterFactory(progId_, std::move(factory));
}

// Removes whatever is registered under the ProgID at that moment, even a factory registered later
// over this one.
ScopedFactory::~ScopedFactory() { UnregisterFactory(progId_); }

}  // namespace automation
