#include "ExportedObjectAdaptor.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMetaObject>

#include "AutomationError.h"
#include "AutomationTexts.h"
#include "BusMarshalling.h"
#include "Variant.h"

namespace automation::bus {
namespace {

// A value in the form an out-argument of the given type travels in.
QVariant ToOutValue(const QVariant& value, const QString& signature) {
    if (signature == QLatin1String("i")) return QVariant::fromValue<qint32>(VariantToInt32(value));
    if (signature == QLatin1String("n")) return QVariant::fromValue<qint16>(static_cast<qint16>(VariantToInt32(value)));
    if (signature == QLatin1String("b")) return QVariant(VariantToBool(value));
    if (signature == QLatin1String("s")) return QVariant(VariantToText(value));
    if (signature == QLatin1String("v")) return ToBusVariant(value);
    return value;
}

// The call's arguments as the object's method takes them. A variant whose content
// the facility has no form for (a structure, a dictionary) is passed on as it came:
// the method's own conversion then fails where, and as, its rules say, rather than
// the whole call being refused before the method could act on the rest.
QVariantList InArguments(const QVariantList& values) {
    QVariantList plain;
    plain.reserve(values.size());
    for (const QVariant& value : values) {
        try {
            plain.append(FromBusValue(value));
        } catch (const AutomationError&) {
            plain.append(value.typeId() == qMetaTypeId<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value);
        }
    }
    return plain;
}

// What a waiting call holds of the client's memory beyond Qt's own bookkeeping:
// the texts and byte arrays among its arguments, also inside lists (a batch).
size_t PayloadOf(const QVariant& value) {
    const QVariant inner = value.typeId() == qMetaTypeId<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
    if (inner.typeId() == QMetaType::QString) return static_cast<size_t>(inner.toString().size()) * 2;
    if (inner.typeId() == QMetaType::QByteArray) return static_cast<size_t>(inner.toByteArray().size());
    if (inner.typeId() == QMetaType::QVariantList) {
        size_t bytes = sizeof(QVariant);
        for (const QVariant& element : inner.toList()) bytes += PayloadOf(element);
        return bytes;
    }
    return sizeof(QVariant);
}

size_t PayloadOf(const QVariantList& arguments) {
    size_t bytes = 0;
    for (const QVariant& argument : arguments) bytes += PayloadOf(argument);
    return bytes;
}

size_t LimitFromEnvironment(const char* name, size_t fallback) {
    bool ok = false;
    const qlonglong configured = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && configured > 0 ? static_cast<size_t>(configured) : fallback;
}

}  // namespace

UnreadLimit UnreadLimit::FromEnvironment() {
    return {LimitFromEnvironment("ZARNIK_AUTOMATION_UNREAD_LIMIT", size_t{1} << 24),
            LimitFromEnvironment("ZARNIK_AUTOMATION_UNREAD_BYTES", size_t{4} << 30)};
}

// The object, its method shapes and the count of waiting calls. Only the counters
// are touched on the reader thread; the object only on the UI thread.
class ExportedObjectAdaptor::Core {
public:
    struct MethodShape {
        QString in;
        QStringList outs;
    };

    Core(ExportedRef object, QString allowedPeer, UnreadLimit limit)
        : object(std::move(object)), allowedPeer(std::move(allowedPeer)), limit(limit), shapes(ShapesOf(this->object)) {}

    // Reader thread: takes a place for a call of `bytes`, or answers false when the
    // waiting calls would pass the bound.
    bool Admit(size_t bytes) {
        const size_t calls = waitingCalls.fetch_add(1) + 1;
        const size_t total = waitingBytes.fetch_add(bytes) + bytes;
        if (calls <= limit.calls && total <= limit.bytes) return true;
        Release(bytes);
        return false;
    }
    void Release(size_t bytes) {
        waitingCalls.fetch_sub(1);
        waitingBytes.fetch_sub(bytes);
    }

    // UI thread: the call itself, its arguments taken in already.
    void Dispatch(const QDBusMessage& message, const QDBusConnection& connection, const QVariantList& inArgs) const;
    // UI thread: tells the object how many calls were dropped since it was last told.
    void ReportDropped() const {
        const size_t count = dropped.exchange(0);
        if (count > 0) object->CallsDropped(count);
    }

    const ExportedRef object;
    const QString allowedPeer;
    const UnreadLimit limit;
    const QHash<int, MethodShape> shapes;  // by dispatch identifier, worked out once
    std::atomic<size_t> waitingCalls{0};
    std::atomic<size_t> waitingBytes{0};
    mutable std::atomic<size_t> dropped{0};

private:
    static QHash<int, MethodShape> ShapesOf(const ExportedRef& object) {
        QHash<int, MethodShape> shapes;
        const TypeLibrary& library = object->typeLibrary();
        for (const TypeLibraryInterface* itf = &library.primaryInterface; itf; itf = library.NextInterface(itf))
            for (const TypeLibraryMethod& method : itf->methods)
                shapes.insert(method.dispId, {method.inSignature(), SplitSignature(method.outSignature())});
        return shapes;
    }
};

void ExportedObjectAdaptor::Core::Dispatch(const QDBusMessage& message, const QDBusConnection& connection,
                                           const QVariantList& inArgs) const {
    const auto reply = [&](const QDBusMessage& answer) {
        if (message.isReplyRequired()) connection.send(answer);
    };
    const TypeLibraryMethod* method = object->typeLibrary().MethodOfName(message.member());
    const MethodShape shape = shapes.value(method->dispId);
    // Keep the object alive for the call even if the call ends our own reference.
    const ExportedRef keep = object;
    InvokeResult result;
    try {
        result = keep->Invoke(method->dispId, inArgs);
    } catch (const std::exception& error) {
        result = InvokeResult::Failure(QString::fromUtf8(error.what()));
    }
    if (!result.succeeded) {
        reply(message.createErrorReply(ErrorName::Failed, result.errorText));
        return;
    }
    QVariantList outs;
    outs.reserve(shape.outs.size());
    try {
        for (int i = 0; i < shape.outs.size(); ++i) outs.append(ToOutValue(result.outArgs.value(i), shape.outs[i]));
    } catch (const AutomationError& error) {
        reply(message.createErrorReply(ErrorName::Failed, error.message()));
        return;
    }
    reply(message.createReply(outs));
}

ExportedObjectAdaptor::ExportedObjectAdaptor(ExportedRef object, QString allowedPeer, UnreadLimit limit)
    : core_(std::make_shared<Core>(std::move(object), std::move(allowedPeer), limit)), uiContext_(new QObject) {}

ExportedObjectAdaptor::~ExportedObjectAdaptor() {
    // Calls still handed over die with the context, unrun; the core goes with the last of them.
    delete uiContext_;
}

const ExportedRef& ExportedObjectAdaptor::object() const { return core_->object; }

QString ExportedObjectAdaptor::introspect(const QString&) const {
    // The interface element of the type library, which is introspection XML already.
    const QString xml = QString::fromUtf8(core_->object->typeLibrary().xml());
    const int start = xml.indexOf(QLatin1String("<interface"));
    const int end = xml.lastIndexOf(QLatin1String("</interface>"));
    if (start < 0 || end < 0) return QString();
    return xml.mid(start, end + int(qstrlen("</interface>")) - start);
}

bool ExportedObjectAdaptor::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    // The type library does not change once loaded: reading it here is safe.
    const TypeLibrary& library = core_->object->typeLibrary();
    const TypeLibraryInterface* itf = nullptr;
    if (!message.interface().isEmpty()) {
        itf = library.InterfaceOf(message.interface());
        if (!itf) return false;
    }
    const auto reply = [&](const QDBusMessage& answer) {
        if (message.isReplyRequired()) connection.send(answer);
    };
    if (message.service() != core_->allowedPeer && !core_->allowedPeer.isEmpty()) {
        reply(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                       Texts::ObjectOfAnotherPeer()));
        return true;
    }
    const TypeLibraryMethod* method = library.MethodOfName(message.member());
    if (!method || method->name != message.member()) return false;
    // Called on an interface, the method must be one of that interface.
    if (itf && std::none_of(itf->methods.begin(), itf->methods.end(),
                            [&](const TypeLibraryMethod& each) { return each.dispId == method->dispId; }))
        return false;
    const QString in = core_->shapes.value(method->dispId).in;
    if (message.signature() != in) {
        reply(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                       Texts::SignatureMismatch(method->name, in, message.signature())));
        return true;
    }
    // Taken in here, on the reader thread, so that a batch's demarshalling does not
    // hold up the UI thread; what waits is counted by what it holds.
    QVariantList inArgs = InArguments(message.arguments());
    const size_t bytes = PayloadOf(inArgs);
    if (!core_->Admit(bytes)) {
        reply(message.createErrorReply(ErrorName::Failed, Texts::CallDropped(core_->limit.calls, core_->limit.bytes)));
        // The first drop since the object was last told makes sure it will be told.
        if (core_->dropped.fetch_add(1) == 0)
            QMetaObject::invokeMethod(uiContext_, [core = core_] { core->ReportDropped(); }, Qt::QueuedConnection);
        return true;
    }
    QMetaObject::invokeMethod(
        uiContext_,
        [core = core_, message, connection, bytes, inArgs = std::move(inArgs)] {
            core->Release(bytes);
            core->Dispatch(message, connection, inArgs);
        },
        Qt::QueuedConnection);
    return true;
}

}  // namespace automation::bus
