// The end-to-end test runs on a private bus whose stand-in server completes every
// request at once.
#include "PrivateSessionBus.h"

int main(int argc, char** argv) {
    return testsupport::RunTestsOnPrivateSessionBus(argc, argv, {QStringLiteral("ZARNIK_SERVER_INSTANT=1")});
}
