/*
 * Unit tests fixing how VariantToText, VariantToInt32 and VariantToBool convert QVariant values
 * and when they throw AutomationError. The first test covers accepted inputs, including null
 * variants giving empty text, zero and false. The second covers rejected inputs and checks the
 * error's name.
 */
#include <gtest/gtest.h>

#include <limits>

#include "AutomationError.h"
#include "Variant.h"

using namespace automation;

TEST(VariantConversion, ConvertsWhatTheFacilityConverts) {
    EXPECT_EQ(VariantToText(QVariant()), QString());
    EXPECT_EQ(VariantToText(QVariant(QVariantList())), QString());  // the bus's empty variant
    EXPECT_EQ(VariantToText(QVariant(QStringLiteral("Grüße"))), QStringLiteral("Grüße"));
    EXPECT_EQ(VariantToText(QVariant::fromValue<qint16>(-7)), QStringLiteral("-7"));
    EXPECT_EQ(VariantToText(QVariant(true)), QStringLiteral("True"));
    EXPECT_EQ(VariantToText(QVariant(2.5)), QStringLiteral("2.5"));

    EXPECT_EQ(VariantToInt32(QVariant()), 0);
    EXPECT_EQ(VariantToInt32(QVariant::fromValue<qint16>(-2)), -2);
    EXPECT_EQ(VariantToInt32(QVariant(QStringLiteral(" 42 "))), 42);
    // True converts to -1, the all-bits-set integer, not to 1.
    EXPECT_EQ(VariantToInt32(QVariant(true)), -1);
    EXPECT_EQ(VariantToInt32(QVariant(2.5)), 2);  // half to even
    // 3.5 lies halfway between 3 and 4 and goes to the even 4, just as 2.5 goes to 2.
    EXPECT_EQ(VariantToInt32(QVariant(3.5)), 4);
    // The smallest int32 value held in a 64-bit variant still fits, so it converts instead of
    // raising.
    EXPECT_EQ(VariantToInt32(QVariant::fromValue<qint64>(std::numeric_limits<int32_t>::min())),
              std::numeric_limits<int32_t>::min());

    EXPECT_FALSE(VariantToBool(QVariant()));
    EXPECT_TRUE(VariantToBool(QVariant(true)));
    EXPECT_TRUE(VariantToBool(QVariant(-1)));
    EXPECT_FALSE(VariantToBool(QVariant(0)));
    EXPECT_TRUE(VariantToBool(QVariant(QStringLiteral("TRUE"))));
    EXPECT_FALSE(VariantToBool(QVariant(QStringLiteral("0"))));
}

TEST(VariantConversion, RaisesWhenAConversionCannotBeMade) {
    // Each entry fails for its own reason: a trailing letter, empty text, 64-bit signed, unsigned
    // or double values beyond the int32 range, and container types.
    const QVariant notConvertible[] = {
        QVariant(QStringLiteral("12a")),
        QVariant(QStringLiteral("")),
        QVariant::fromValue<qint64>(1LL << 40),
        QVariant::fromValue<quint64>(~0ULL),
        QVariant(1e300),
        QVariant(QVariantList{1}),
        QVariant(QVariantMap{{QStringLiteral("a"), 1}}),
    };
    // The type name is streamed into the failure message so the failing entry can be identified.
    for (const QVariant& value : notConvertible)
        EXPECT_THROW(VariantToInt32(value), AutomationError) << value.typeName();
    EXPECT_THROW(VariantToText(QVariant(QVariantMap{{QStringLiteral("a"), 1}})), AutomationError);
    EXPECT_THROW(VariantToBool(QVariant(QStringLiteral("ja"))), AutomationError);
    EXPECT_THROW(VariantToBool(QVariant(QVariantList{1})), AutomationError);
    // Beyond throwing, the error must carry the TypeMismatch name.
    try {
        VariantToInt32(QVariant(QStringLiteral("x")));
    } catch (const AutomationError& error) {
        EXPECT_EQ(error.name(), ErrorName::TypeMismatch);
    }
}
