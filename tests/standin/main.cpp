// The stand-in server's tests run on a private session bus whose activated
// servers complete at once and serve a copy of the demo station, in a German
// locale.
#include <unistd.h>

#include <cstdio>

#include "PrivateSessionBus.h"
#include "StandinEnvironment.h"

int main(int argc, char** argv) {
    // Listing lines carry the locale's numeric short date; one fixed locale for
    // this process and the servers it starts. A server reads a client's locale
    // from the environment the client was started with, so the process starts
    // again with it when it has another.
    if (qgetenv("LC_ALL") != "de_DE.UTF-8") {
        qputenv("LC_ALL", "de_DE.UTF-8");
        ::execv("/proc/self/exe", argv);
        std::perror("execv /proc/self/exe");
        return 1;
    }
    QString error;
    if (!standin_test::PrepareStations(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return test_support::RunTestsOnPrivateSessionBus(
        argc, argv,
        {QStringLiteral("ZARNIK_SERVER_INSTANT=1"),
         QStringLiteral("ZARNIK_SERVER_STATIONS=") + standin_test::StationsFolder()});
}
