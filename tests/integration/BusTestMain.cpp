// The bus path's tests run on a private bus with a short reply bound, so that a
// peer that never answers is found out quickly.
#include <QtGlobal>

#include "PrivateSessionBus.h"

int main(int argc, char** argv) {
    qputenv("ZARNIK_AUTOMATION_TIMEOUT_MS", "500");
    return testsupport::RunTestsOnPrivateSessionBus(argc, argv);
}
