#include <gtest/gtest.h>

#include <QWidget>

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

// The program runs on a private bus. A shown window that declares a class makes
// the lookup answer true, so a lookup that cannot be made (no bus) fails here
// instead of passing as "no owner".
TEST(WindowClassLookup, AnswersFalseWithoutAnOwner) {
    const QString declared = QStringLiteral("ZARNIK test window 4711");
    QWidget window;
    WindowClassDeclaration declaration(&window, declared);
    window.show();
    ASSERT_TRUE(declaration.isDeclared());
    EXPECT_TRUE(IsWindowClassPresent(declared));

    EXPECT_FALSE(IsWindowClassPresent(QStringLiteral("no such class 4711")));
    window.hide();
    EXPECT_FALSE(IsWindowClassPresent(declared));
}
