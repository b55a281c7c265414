// An object the client exports for others to call (a callback object): reference
// counted, answering name lookups and calls by dispatch identifier from its type
// library. A failure inside a call comes back as a status with its text, never as
// an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include <QMetaType>
#include <QString>
#include <QVariantList>

#include "TypeLibrary.h"

namespace automation {

// Outcome of a call into an exported object.
struct InvokeResult {
    bool succeeded = true;
    QString errorText;      // the failure's message when not succeeded
    QVariantList outArgs;   // by-reference arguments as they came back

    static InvokeResult Success(QVariantList outs = {}) { return {true, {}, std::move(outs)}; }
    static InvokeResult Failure(QString text) { return {false, std::move(text), {}}; }
};

class ExportedObject {
public:
    ExportedObject(const ExportedObject&) = delete;
    ExportedObject& operator=(const ExportedObject&) = delete;

    // Reference counting; the object deletes itself when the count falls to zero.
    // UI thread only.
    uint32_t AddRef();
    uint32_t Release();
    uint32_t RefCount() const { return refCount_; }

    const TypeLibrary& typeLibrary() const { return library_; }

    // Dispatch identifier of a method name, or -1 when the library does not know it.
    int GetIDOfName(const QString& methodName) const;
    // Calls by dispatch identifier with the in-arguments in order; may re-enter the
    // client. Never raises.
    InvokeResult Invoke(int dispId, const QVariantList& inArgs);
    // Name lookup, then Invoke.
    InvokeResult InvokeByName(const QString& methodName, const QVariantList& inArgs);

    // Calls from outside were dropped, unrun, because too many waited to be taken
    // in (see bus/ExportedObjectAdaptor.h): `count` since the object was last told.
    // UI thread; does nothing unless the object cares.
    virtual void CallsDropped(size_t count) { (void)count; }

protected:
    explicit ExportedObject(const TypeLibrary& library);
    virtual ~ExportedObject();
    // The method's own work; may throw, Invoke turns that into a failure status.
    virtual InvokeResult DoInvoke(const TypeLibraryMethod& method, const QVariantList& inArgs) = 0;

private:
    const TypeLibrary& library_;
    uint32_t refCount_ = 0;
};

// A counted reference to an exported object: holds one reference while it lives.
// It is what an exported object travels as inside a QVariant.
class ExportedRef {
public:
    ExportedRef() = default;
    explicit ExportedRef(ExportedObject* object) : object_(object) { if (object_) object_->AddRef(); }
    ExportedRef(const ExportedRef& other) : ExportedRef(other.object_) {}
    ExportedRef(ExportedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ExportedRef& operator=(ExportedRef other) noexcept { std::swap(object_, other.object_); return *this; }
    ~ExportedRef() { if (object_) object_->Release(); }

    ExportedObject* get() const { return object_; }
    ExportedObject* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(const ExportedRef& other) const { return object_ == other.object_; }

private:
    ExportedObject* object_ = nullptr;
};

}  // namespace automation

Q_DECLARE_METATYPE(automation::ExportedRef)
