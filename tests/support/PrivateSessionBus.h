// A private session bus for tests: a dbus-daemon of the test's own, never the
// user's, whose <servicedir> is the build tree's service folder
// (build/dbus-services), so that calling a ProgID starts the built server by
// bus activation.
//
// Typical use, in a test program's main (before any QDBusConnection is made):
//
//     int main(int argc, char** argv) {
//         return test_support::RunTestsOnPrivateSessionBus(argc, argv, {"ZARNIK_SERVER_INSTANT=1"});
//     }
//
// The environment given is added to the daemon's own; services it activates
// inherit it. A second bus (an instance with start()/stop()) can stand for a bus
// that goes away. The daemon dies with the test process at the latest.
#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>

namespace test_support {

class PrivateSessionBus {
public:
    // `serviceEnvironment`: "NAME=value" entries for the daemon and what it starts.
    explicit PrivateSessionBus(QStringList serviceEnvironment = {});
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Starts the daemon and reads its address; false with errorString() otherwise.
    // Needs no Qt application object.
    bool start();
    // Ends the daemon and waits for it. Connections to it close.
    void stop();
    bool isRunning() const { return pid_ > 0; }

    QString address() const { return address_; }
    QString errorString() const { return error_; }

    // Makes this bus the process's session bus. Call before the first
    // QDBusConnection::sessionBus(); QtDBus keeps the first address it sees.
    void becomeSessionBus() const;

    // The generated daemon configuration and the service folder it names.
    static QString ConfigFile();
    static QString ServiceDir();

private:
    QStringList serviceEnvironment_;
    QString address_;
    QString error_;
    pid_t pid_ = -1;
};

// Outside a desktop session nobody sets XDG_RUNTIME_DIR, and Qt warns about it in
// every process it starts: gives this process, and what it starts, a private
// runtime folder (mode 0700, removed at exit) when the variable is unset.
void UsePrivateRuntimeDirectory();

// A gtest main: gives the process a private runtime folder, starts a private bus
// with `serviceEnvironment`, makes it the session bus, creates a QApplication (QT_QPA_PLATFORM defaults to offscreen),
// runs all tests and ends the daemon. Listing the tests starts no bus.
int RunTestsOnPrivateSessionBus(int argc, char** argv, const QStringList& serviceEnvironment = {});

}  // namespace test_support
