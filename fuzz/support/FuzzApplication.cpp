#include "FuzzApplication.h"

#include <QCoreApplication>

namespace fuzzing {

void EnsureApplication() {
    if (QCoreApplication::instance()) return;
    // libFuzzer's own arguments are no business of Qt's: it gets a name only.
    static int argc = 1;
    static char name[] = "zarnik-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);  // lives as long as the process
    (void)application;
}

}  // namespace fuzzing
