#include "ExportedObjectAdaptor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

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

}  // namespace

ExportedObjectAdaptor::ExportedObjectAdaptor(ExportedRef object, QString allowedPeer)
    : object_(std::move(object)), allowedPeer_(std::move(allowedPeer)) {
    for (const TypeLibraryMethod& method : object_->typeLibrary().primaryInterface.methods)
        shapes_.insert(method.dispId, {method.inSignature(), SplitSignature(method.outSignature())});
}

QString ExportedObjectAdaptor::introspect(const QString&) const {
    // The interface element of the type library, which is introspection XML already.
    const QString xml = QString::fromUtf8(object_->typeLibrary().xml());
    const int start = xml.indexOf(QLatin1String("<interface"));
    const int end = xml.lastIndexOf(QLatin1String("</interface>"));
    if (start < 0 || end < 0) return QString();
    return xml.mid(start, end + int(qstrlen("</interface>")) - start);
}

bool ExportedObjectAdaptor::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    const TypeLibraryInterface& itf = object_->typeLibrary().primaryInterface;
    if (!message.interface().isEmpty() && message.interface() != itf.busName) return false;
    const auto reply = [&](const QDBusMessage& answer) {
        if (!message.isReplyRequired()) return;
        connection.send(answer);
    };
    if (message.service() != allowedPeer_ && !allowedPeer_.isEmpty()) {
        reply(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                       Texts::ObjectOfAnotherPeer()));
        return true;
    }
    const TypeLibraryMethod* method = object_->typeLibrary().MethodOfName(message.member());
    if (!method || method->name != message.member()) return false;
    const MethodShape& shape = shapes_[method->dispId];
    if (message.signature() != shape.in) {
        reply(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                       Texts::SignatureMismatch(method->name, shape.in, message.signature())));
        return true;
    }
    // Keep the object alive for the call even if the call ends our own reference.
    const ExportedRef keep = object_;
    InvokeResult result;
    try {
        result = keep->Invoke(method->dispId, InArguments(message.arguments()));
    } catch (const std::exception& error) {
        result = InvokeResult::Failure(QString::fromUtf8(error.what()));
    }
    if (!result.succeeded) {
        reply(message.createErrorReply(ErrorName::Failed, result.errorText));
        return true;
    }
    const QStringList& outTypes = shape.outs;
    QVariantList outs;
    outs.reserve(outTypes.size());
    try {
        for (int i = 0; i < outTypes.size(); ++i) outs.append(ToOutValue(result.outArgs.value(i), outTypes[i]));
    } catch (const AutomationError& error) {
        reply(message.createErrorReply(ErrorName::Failed, error.message()));
        return true;
    }
    reply(message.createReply(outs));
    return true;
}

}  // namespace automation::bus
