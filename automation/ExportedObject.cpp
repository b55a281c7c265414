/*
 * Implements counting and dispatch for exported objects. Invoke finds the method by dispatch
 * identifier in the type library and runs DoInvoke, turning any exception into a failure status.
 * InvokeByName first maps the name to an identifier.
 */
#include "ExportedObject.h"

#include <exception>
#include <new>

#include "AutomationTexts.h"

namespace automation {

ExportedObject::ExportedObject(const TypeLibrary& library) : library_(library) {}

ExportedObject::~ExportedObject() = default;

uint32_t ExportedObject::AddRef() { return ++refCount_; }

uint32_t ExportedObject::Release() {
    const uint32_t remaining = --refCount_;
    // A return of 0 means the object is already deleted, so the caller must not touch it
    // afterwards.
    if (remaining == 0) delete this;
    return remaining;
}

int ExportedObject::GetIDOfName(const QString& methodName) const {
    // -1 cannot collide with a real identifier, since Parse rejects negative ones.
    return library_.DispIdOfName(methodName).value_or(-1);
}

InvokeResult ExportedObject::Invoke(int dispId, const QVariantList& inArgs) {
    const TypeLibraryMethod* method = library_.MethodOfDispId(dispId);
    if (!method)
        return InvokeResult::Failure(Texts::UnknownDispId(dispId));
    // Keep ourselves alive for the call, even if the callee drops the last other reference.
    ExportedRef self(this);
    try {
        return DoInvoke(*method, inArgs);
    } catch (const std::bad_alloc&) {
        return InvokeResult::Failure(Texts::OutOfMemory());
    } catch (const std::exception& error) {
        return InvokeResult::Failure(QString::fromUtf8(error.what()));
    } catch (...) {
        return InvokeResult::Failure(Texts::UnknownError());
    }
}

InvokeResult ExportedObject::InvokeByName(const QString& methodName, const QVariantList& inArgs) {
    const int dispId = GetIDOfName(methodName);
    if (dispId < 0)
        return InvokeResult::Failure(Texts::UnknownMethod(methodName));
    return Invoke(dispId, inArgs);
}

}  // namespace automation
