// The fault tests run on a private bus whose stand-in server keeps its dial-up
// timing, so that each waiting row lasts long enough to be hit; a test switches
// the next activation to instant timing itself.
#include <QDir>
#include <QTemporaryDir>

#include "PrivateSessionBus.h"

int main(int argc, char** argv) {
    // The stand-in's drive C:, where ZarnikDemo2 downloads, lies in a data folder
    // of this run's own ($XDG_DATA_HOME/zarnikdata/drive_c), which the activated
    // servers inherit.
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    QDir().mkpath(dataHome.filePath(QStringLiteral("zarnikdata/drive_c")));
    return testsupport::RunTestsOnPrivateSessionBus(argc, argv, {QStringLiteral("ZARNIK_SERVER_INSTANT=0")});
}
