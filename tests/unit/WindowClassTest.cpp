#include <gtest/gtest.h>

#include "WindowClass.h"

using namespace platform;

TEST(WindowClassEscaping, EscapesEveryByteButLettersAndDigits) {
    EXPECT_EQ(EscapeWindowClass(QStringLiteral("QXM_ZARNIK!data 2.0")), QStringLiteral("QXM_5fZARNIK_21data_202_2e0"));
    EXPECT_EQ(WindowClassBusName(QStringLiteral("QXM_ZARNIK!data 2.0")),
              QStringLiteral("WindowClass.QXM_5fZARNIK_21data_202_2e0"));
    EXPECT_EQ(EscapeWindowClass(QStringLiteral("2x")), QStringLiteral("_32x"));   // digit in first place
    EXPECT_EQ(EscapeWindowClass(QStringLiteral("ä")), QStringLiteral("_c3_a4"));  // UTF-8 bytes
    EXPECT_EQ(EscapeWindowClass(QString()), QString());
}

TEST(WindowClassLookup, AnswersFalseWithoutAnOwner) {
    EXPECT_FALSE(IsWindowClassPresent(QStringLiteral("no such class 4711")));
}
