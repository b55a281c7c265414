/*
 * Converts automation values held in QVariant into text, 32-bit integers and truth values. Each
 * conversion first maps the empty variant (invalid, or an empty variant list as it comes from the
 * bus) to its neutral result. It then branches on the Qt type id through the integer and float
 * classifiers. Any type left over ends in Mismatch, which throws TypeMismatch.
 */
#include "Variant.h"

#include <cmath>
#include <limits>

#include "AutomationError.h"
#include "AutomationTexts.h"

namespace automation {
namespace {

// Every fall-through of a conversion ends here; a variant without a type name is reported as "?".
[[noreturn]] void Mismatch(const QVariant& value, const char* target) {
    throw AutomationError(ErrorName::TypeMismatch,
                          Texts::TypeMismatch(QString::fromLatin1(value.typeName() ? value.typeName() : "?"),
                                             QString::fromLatin1(target)));
}

bool IsIntegerType(int typeId) {
    switch (typeId) {
        case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
        case QMetaType::Short: case QMetaType::UShort: case QMetaType::Int: case QMetaType::UInt:
        case QMetaType::Long: case QMetaType::ULong: case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return true;
        default:
            return false;
    }
}

bool IsFloatType(int typeId) {
    return typeId == QMetaType::Double || typeId == QMetaType::Float;
}

// Decimal integer text with optional sign and surrounding blanks, within 64 bits.
bool ParseInteger(const QString& text, qint64& out) {
    bool ok = false;
    // Base 10 only, so "0x10" fails, as does anything beyond the qint64 range; out holds 0 when ok
    // is false.
    out = text.trimmed().toLongLong(&ok, 10);
    return ok;
}

}  // namespace

bool IsEmptyVariant(const QVariant& value) {
    if (!value.isValid()) return true;
    // The bus form of the empty variant: an empty list of variants.
    return value.typeId() == QMetaType::QVariantList && value.toList().isEmpty();
}

QString VariantToText(const QVariant& value) {
    if (IsEmptyVariant(value)) return QString();
    const int type = value.typeId();
    if (type == QMetaType::QString) return value.toString();
    if (type == QMetaType::Bool) return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (IsIntegerType(type)) return value.toString();
    // Gives 15 significant digits in the shorter of fixed or exponent form, e.g. 0.1 gives "0.1"
    // and 1e20 gives "1e+20".
    if (IsFloatType(type)) return QString::number(value.toDouble(), 'g', 15);
    if (type == QMetaType::QByteArray) return QString::fromUtf8(value.toByteArray());
    Mismatch(value, "Text");
}

int32_t VariantToInt32(const QVariant& value) {
    if (IsEmptyVariant(value)) return 0;
    const int type = value.typeId();
    qint64 wide = 0;
    if (type == QMetaType::Bool) return value.toBool() ? -1 : 0;
    // Handled before the generic integer path because toLongLong would turn values above 2^63-1
    // into negatives that could pass the range check; e.g. 2^64-1 would read as -1.
    if (type == QMetaType::ULongLong) {
        const quint64 unsignedValue = value.toULongLong();
        if (unsignedValue > static_cast<quint64>(std::numeric_limits<int32_t>::max())) Mismatch(value, "Integer");
        return static_cast<int32_t>(unsignedValue);
    }
    if (IsIntegerType(type)) {
        wide = value.toLongLong();
    } else if (IsFloatType(type)) {
        const double d = value.toDouble();
        // The bounds lie half a unit beyond the limits so that values rounding into range pass,
        // e.g. -2147483648.4 gives the minimum; NaN and infinities fail before the cast.
        if (!std::isfinite(d) || d < -2147483648.5 || d > 2147483647.5) Mismatch(value, "Integer");
        wide = static_cast<qint64>(std::nearbyint(d));
    } else if (type == QMetaType::QString) {
        if (!ParseInteger(value.toString(), wide)) Mismatch(value, "Integer");
    } else {
        Mismatch(value, "Integer");
    }
    // This single range check covers every path that filled wide. That includes texts beyond 32
    // bits and the half-way float 2147483647.5, which rounds to the even 2147483648.
    if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
        Mismatch(value, "Integer");
    return static_cast<int32_t>(wide);
}

bool VariantToBool(const QVariant& value) {
    if (IsEmptyVariant(value)) return false;
    const int type = value.typeId();
    if (type == QMetaType::Bool) return value.toBool();
    if (IsIntegerType(type)) return value.toLongLong() != 0 || value.toULongLong() != 0;
    if (IsFloatType(type)) {
        const double d = value.toDouble();
        if (std::isnan(d)) Mismatch(value, "Boolean");
        return d != 0.0;
    }
    if (type == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        // The text is trimmed, then "true" or "false" in any case is accepted, then a decimal
        // integer; "yes" or "1.5" fall through to a mismatch.
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
        qint64 number = 0;
        if (ParseInteger(text, number)) return number != 0;
    }
    Mismatch(value, "Boolean");
}

}  // namespace automation
