// A control made where no Qt application object exists fails at once with a
// clear text, instead of waiting for messages that no event loop would deliver.
// Its own program: every other test program has an application object.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "AutomationError.h"
#include "ZarnikDataControl.h"

TEST(ControlWithoutApplication, RaisesAtOnceNamingWhatIsMissing) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    try {
        TZarnikDataControl control;
        FAIL() << "created without an application object";
    } catch (const automation::AutomationError& error) {
        EXPECT_EQ(error.name(), automation::ErrorName::CreateFailed);
        EXPECT_TRUE(error.message().contains(QLatin1String("QCoreApplication"))) << error.what();
        EXPECT_TRUE(error.message().contains(QLatin1String("Anwendungsobjekt"))) << error.what();
    }
}
