// The gtest main of every test program but the stand-in's: a Qt application
// object (offscreen unless QT_QPA_PLATFORM says otherwise), on a private session
// bus of the program's own. What differs between programs is set at build time
// by zarnik_test_main() (tests/support/CMakeLists.txt):
//
//   ZARNIK_TEST_WITHOUT_BUS     no private bus: the tests start the sessions they need
//   ZARNIK_TEST_SERVER_INSTANT  "1" or "0": ZARNIK_SERVER_INSTANT for the servers
//                               the bus starts; unset, they keep their default
//   ZARNIK_TEST_REPLY_BOUND_MS  the bus path's reply bound (ZARNIK_AUTOMATION_TIMEOUT_MS)
//   ZARNIK_TEST_OWN_DRIVE_C     the stand-in's drive C:, where ZarnikDemo2 downloads,
//                               lies in a data folder of this run's own
//                               ($XDG_DATA_HOME/zarnikdata/drive_c), which the
//                               activated servers inherit
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include "PrivateSessionBus.h"

int main(int argc, char** argv) {
#ifdef ZARNIK_TEST_WITHOUT_BUS
    test_support::UsePrivateRuntimeDirectory();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
#else
#ifdef ZARNIK_TEST_OWN_DRIVE_C
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    QDir().mkpath(dataHome.filePath(QStringLiteral("zarnikdata/drive_c")));
#endif
#ifdef ZARNIK_TEST_REPLY_BOUND_MS
    qputenv("ZARNIK_AUTOMATION_TIMEOUT_MS", ZARNIK_TEST_REPLY_BOUND_MS);
#endif
    QStringList serviceEnvironment;
#ifdef ZARNIK_TEST_SERVER_INSTANT
    serviceEnvironment << QStringLiteral("ZARNIK_SERVER_INSTANT=" ZARNIK_TEST_SERVER_INSTANT);
#endif
    return test_support::RunTestsOnPrivateSessionBus(argc, argv, serviceEnvironment);
#endif
}
