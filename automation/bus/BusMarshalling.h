// Turning automation values into bus arguments and back.
#pragma once

#include <functional>

#include <QDBusObjectPath>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include "ExportedObject.h"

namespace automation::bus {

// Exports an object for the call's peer and gives its path.
using ObjectExporter = std::function<QDBusObjectPath(const ExportedRef&)>;

// Arguments for a call whose in-arguments have the given single-type signatures:
// "v" positions travel wrapped as variants (the empty variant as an empty "av"),
// "o" positions take exported objects. Everything else keeps its own type, so a
// 16-bit value stays "n". Raises AutomationError (TypeMismatch) when the count or
// an object argument does not fit.
QVariantList ToBusArguments(const QString& method, const QVariantList& args, const QStringList& inSignatures,
                            const ObjectExporter& exportObject);

// A value received from the bus as a plain automation value: variants unwrapped,
// the empty "av" as the empty variant, other containers demarshalled (an array of
// structures of basic types as a list of lists).
QVariant FromBusValue(const QVariant& value);
QVariantList FromBusArguments(const QVariantList& values);

// One value wrapped for a "v" position.
QVariant ToBusVariant(const QVariant& value);

// The single complete types of a signature, e.g. "nvi" -> {"n","v","i"}.
QStringList SplitSignature(const QString& signature);

}  // namespace automation::bus
