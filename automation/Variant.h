// Conversions of automation variants (QVariant) to text, 32-bit integers and
// truth values, as the automation facility performs them. Each raises
// AutomationError (TypeMismatch) when the conversion cannot be made.
#pragma once

#include <cstdint>

#include <QString>
#include <QVariant>

namespace automation {

// The empty variant: QVariant() (invalid). It crosses the bus as an empty "av".
inline QVariant EmptyVariant() { return QVariant(); }
bool IsEmptyVariant(const QVariant& value);

// Empty gives "", texts stay, numbers in decimal, truth values "True"/"False".
QString VariantToText(const QVariant& value);
// Empty gives 0; integers and floating values (rounded half to even) within
// 32 bits; texts holding a decimal integer; true gives -1, false 0.
int32_t VariantToInt32(const QVariant& value);
// Empty gives false; numbers are true when not zero; texts "True"/"False" (any case)
// or a number.
bool VariantToBool(const QVariant& value);

}  // namespace automation
