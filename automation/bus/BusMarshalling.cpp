/*
 * Moves automation values across the D-Bus boundary in both directions. Outgoing, ToBusArguments
 * walks the call's arguments beside the method's single-type in-signatures. Variant slots are
 * wrapped by ToBusVariant, object slots are exported through the caller's ObjectExporter and sent
 * as paths, and the rest pass unchanged. Incoming, FromBusValue recursively unwraps variants and
 * demarshals the container forms it knows, and FromBusArguments applies it to each argument.
 * SplitSignature cuts a signature into complete types with the recursive CompleteTypeEnd.
 */
#include "BusMarshalling.h"

#include <QDBusArgument>
#include <QDBusVariant>

#include "AutomationError.h"
#include "AutomationTexts.h"
#include "Variant.h"

namespace automation::bus {
namespace {

// "a(...)" whose members are all basic types: numbers, truth values, texts, paths.
bool IsArrayOfPlainStructures(const QString& signature) {
    // At least "a(", one member and ")": "a()" is rejected. Each member is checked as one
    // character, so a nested "a(ai)" fails.
    if (signature.size() < 4 || !signature.startsWith(QLatin1String("a(")) || !signature.endsWith(QLatin1Char(')')))
        return false;
    for (qsizetype i = 2; i + 1 < signature.size(); ++i)
        if (!QStringView(u"ybnqiuxtdsog").contains(signature[i])) return false;
    return true;
}

}  // namespace

QVariant ToBusVariant(const QVariant& value) {
    // D-Bus has no empty variant, so the empty one travels as a variant holding an empty list;
    // FromBusValue reads that back as QVariant().
    if (IsEmptyVariant(value)) return QVariant::fromValue(QDBusVariant(QVariant(QVariantList())));
    return QVariant::fromValue(QDBusVariant(value));
}

QVariantList ToBusArguments(const QString& method, const QVariantList& args, const QStringList& inSignatures,
                            const ObjectExporter& exportObject) {
    // The counts must match exactly; no missing argument is filled in.
    if (args.size() != inSignatures.size())
        throw AutomationError(ErrorName::TypeMismatch,
                              Texts::ArgumentCountMismatch(method, inSignatures.size(), args.size()));
    QVariantList busArgs;
    busArgs.reserve(args.size());
    for (int i = 0; i < args.size(); ++i) {
        const QString& signature = inSignatures[i];
        const QVariant& arg = args[i];
        if (signature == QLatin1String("v")) {
            busArgs.append(ToBusVariant(arg));
        } else if (signature == QLatin1String("o")) {
            if (!arg.canConvert<ExportedRef>() || !arg.value<ExportedRef>())
                throw AutomationError(ErrorName::TypeMismatch,
                                      Texts::ArgumentNotAnObject(method, i + 1));
            busArgs.append(QVariant::fromValue(exportObject(arg.value<ExportedRef>())));
        } else {
            // Sent with its own Qt type, which fixes the bus type; nothing here converts it to the
            // declared signature.
            busArgs.append(arg);
        }
    }
    return busArgs;
}

QVariant FromBusValue(const QVariant& value) {
    // Checking the exact type id as well keeps merely convertible values out; the recursion also
    // opens a variant inside a variant.
    if (value.canConvert<QDBusVariant>() && value.typeId() == qMetaTypeId<QDBusVariant>())
        return FromBusValue(value.value<QDBusVariant>().variant());
    if (value.typeId() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentSignature() == QLatin1String("av")) {
            QVariantList list;
            argument >> list;
            if (list.isEmpty()) return QVariant();  // the empty variant
            return QVariant(FromBusArguments(list));
        }
        if (argument.currentSignature() == QLatin1String("ax")) {
            // 64-bit integers, as GetInfo's transfer progress comes.
            QList<qlonglong> numbers;
            argument >> numbers;
            if (numbers.isEmpty()) return QVariant();  // the empty variant
            QVariantList list;
            for (const qlonglong number : numbers) list.append(number);
            return QVariant(list);
        }
        // Each structure becomes one row of basic values, e.g. "a(is)" holding two entries gives
        // [[1,"x"],[2,"y"]].
        if (IsArrayOfPlainStructures(argument.currentSignature())) {
            // Rows of plain values, as a batch of entries comes: a list of lists.
            QVariantList rows;
            argument.beginArray();
            while (!argument.atEnd()) {
                QVariantList fields;
                argument.beginStructure();
                while (!argument.atEnd()) fields.append(argument.asVariant());
                argument.endStructure();
                rows.append(QVariant(std::move(fields)));
            }
            argument.endArray();
            return QVariant(std::move(rows));
        }
        // Anything else is not a value the automation facility knows.
        throw AutomationError(ErrorName::TypeMismatch,
                              Texts::UnsupportedBusValue(argument.currentSignature()));
    }
    // A list already demarshalled by Qt is read like the "av" case: empty is the empty variant,
    // otherwise each element is converted.
    if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        if (list.isEmpty()) return QVariant();
        return QVariant(FromBusArguments(list));
    }
    return value;
}

QVariantList FromBusArguments(const QVariantList& values) {
    QVariantList plain;
    plain.reserve(values.size());
    for (const QVariant& value : values) plain.append(FromBusValue(value));
    return plain;
}

namespace {

// Index just past the complete type that starts at `i`.
int CompleteTypeEnd(const QString& signature, int i) {
    if (i >= signature.size()) return i;
    const QChar c = signature[i];
    if (c == QLatin1Char('a')) return CompleteTypeEnd(signature, i + 1);
    if (c == QLatin1Char('(') || c == QLatin1Char('{')) {
        const QChar close = c == QLatin1Char('(') ? QLatin1Char(')') : QLatin1Char('}');
        ++i;
        while (i < signature.size() && signature[i] != close) i = CompleteTypeEnd(signature, i);
        return i + 1;
    }
    return i + 1;
}

}  // namespace

QStringList SplitSignature(const QString& signature) {
    QStringList types;
    // CompleteTypeEnd always moves at least one character forward, so the loop ends; e.g. "a{sv}i"
    // gives {"a{sv}","i"}.
    for (int i = 0; i < signature.size();) {
        const int end = CompleteTypeEnd(signature, i);
        types.append(signature.mid(i, end - i));
        i = end;
    }
    return types;
}

}  // namespace automation::bus
