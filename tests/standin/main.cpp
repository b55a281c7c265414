// The stand-in server's tests run on a private session bus whose activated
// servers complete at once and serve a copy of the demo station, in a German
// locale.
#include <unistd.h>

#include <cstdio>

#include "PrivateSessionBus.h"
#include "StandinEnvironment.h"

int main(int argc, char** argv) {
    // Listing lines carry the locale's numeric short date; one fixed locale for
    // this process and the servers it starts. The server writes a client's dates
    // in the locale the client's process was started with (its environment as
    // the system keeps it), so the process starts itself again in it.
    constexpr char Locale[] = "de_DE.UTF-8";
    if (qgetenv("LC_ALL") != Locale) {
        qputenv("LC_ALL", Locale);
        ::execv("/proc/self/exe", argv);
        std::perror("execv");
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
