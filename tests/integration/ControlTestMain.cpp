// The control's end-to-end tests run on a private bus whose stand-in server is
// either instant or as slow as a dial-up line (set at build time per program).
#include "PrivateSessionBus.h"

int main(int argc, char** argv) {
    QStringList environment;
    if (ZARNIK_E2E_INSTANT) environment << QStringLiteral("ZARNIK_SERVER_INSTANT=1");
    return testsupport::RunTestsOnPrivateSessionBus(argc, argv, environment);
}
