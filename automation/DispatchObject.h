// An automation object that the client created and calls by name.
#pragma once

#include <memory>

#include <QString>
#include <QVariantList>

namespace automation {

class DispatchObject {
public:
    virtual ~DispatchObject() = default;  // releases the object

    // Calls `method` with its positional in-arguments and returns its out-values in
    // order (what the facility passed by reference comes back here). Runs on the
    // caller's thread; incoming calls to exported objects may be dispatched
    // meanwhile (re-entrancy). Raises AutomationError when the call itself fails.
    virtual QVariantList Call(const QString& method, const QVariantList& inArgs) = 0;

    // Raises AutomationError (ObjectGone) once the object can no longer be reached,
    // without calling it; in-process objects are always reachable.
    virtual void EnsureReachable() const {}

    // Short text naming the object in error messages.
    virtual QString Describe() const = 0;
};

// An owned reference: resetting it releases the object.
using DispatchPtr = std::shared_ptr<DispatchObject>;

}  // namespace automation
