// The fault tests run on a private bus whose stand-in server keeps its dial-up
// timing, so that each waiting row lasts long enough to be hit; a test switches
// the next activation to instant timing itself.
#include "PrivateSessionBus.h"

int main(int argc, char** argv) {
    return testsupport::RunTestsOnPrivateSessionBus(argc, argv, {QStringLiteral("ZARNIK_SERVER_INSTANT=0")});
}
