/*
 * Starts a dbus-daemon child for the tests, reads the address it prints on a pipe, and makes that
 * address the process's session bus before Qt creates its application object. start() builds the
 * daemon's arguments and environment before fork, so the child runs only async-signal-safe calls,
 * then blocks on the pipe until a whole line arrives or the hang guard expires. pid_ alone tells
 * whether a daemon runs, and stop() serves both the destructor and start()'s failure path.
 * RunTestsOnPrivateSessionBus ties these together: runtime folder, offscreen platform, bus, then
 * QApplication and gtest.
 */
#include "PrivateSessionBus.h"
#include "HangGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

// DaemonEnvironment walks this to copy the whole inherited environment.
extern char** environ;

namespace test_support {
namespace {

// Waiting for the address waits for the daemon to start, which grows with load, so only the hang
// guard bounds it.
constexpr int AddressTimeoutMs = kHangGuardMs;
// The child moves the pipe's write end to this descriptor, so "--print-address=3" names it.
constexpr int AddressFd = 3;  // --print-address writes here

// What the daemon is started with: our environment without any bus of ours,
// plus the chosen entries (which replace entries of the same name).
std::vector<std::string> DaemonEnvironment(const QStringList& extra) {
    std::vector<std::string> entries;
    // The name is the text up to and including the first '=': "PATH=/bin" gives "PATH=", which an
    // extra "PATH=/x" starts with, so the inherited entry is dropped. An entry without '=' gives
    // an empty name, which any extra entry starts with.
    auto overridden = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (name == "DBUS_SESSION_BUS_ADDRESS=" || name.rfind("DBUS_STARTER_", 0) == 0) return true;
        for (const QString& e : extra)
            if (e.toStdString().rfind(name, 0) == 0) return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!overridden(*e)) entries.emplace_back(*e);
    // Extras come after the inherited entries, so each chosen name appears once.
    for (const QString& e : extra) entries.push_back(e.toStdString());
    return entries;
}

}  // namespace

PrivateSessionBus::PrivateSessionBus(QStringList serviceEnvironment)
    : serviceEnvironment_(std::move(serviceEnvironment)) {}

PrivateSessionBus::~PrivateSessionBus() { stop(); }

QString PrivateSessionBus::ConfigFile() { return QStringLiteral(ZARNIK_TEST_BUS_CONFIG); }

QString PrivateSessionBus::ServiceDir() { return QStringLiteral(ZARNIK_TEST_SERVICE_DIR); }

bool PrivateSessionBus::start() {
    // A running daemon is kept as it is, with its address unchanged.
    if (isRunning()) return true;
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Everything the child needs is built before fork: after it, only
    // async-signal-safe calls.
    const std::string program = "dbus-daemon";
    const std::string config = "--config-file=" + ConfigFile().toStdString();
    const std::string printAddress = "--print-address=" + std::to_string(AddressFd);
    // execvpe takes non-const pointers but leaves the strings alone; they live in this frame until
    // exec.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(config.c_str()),
                               const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"),
                               const_cast<char*>(printAddress.c_str()), nullptr};
    std::vector<std::string> environment = DaemonEnvironment(serviceEnvironment_);
    std::vector<char*> envp;
    // Pointers into `environment`, which must outlive the exec below.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        error_ = QStringLiteral("fork: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // The daemon must not outlive a test process that dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        // When the pipe already landed on descriptor 3, dup2 would do nothing and the close would
        // remove it.
        if (fds[1] != AddressFd) {
            dup2(fds[1], AddressFd);
            close(fds[1]);
        }
        // execvpe searches PATH. On failure _exit(127) leaves the parent's atexit handlers and
        // buffers untouched.
        execvpe(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // With the parent's write end closed, read returns 0 once the child exits without printing,
    // ending the loop early.
    close(fds[1]);
    pid_ = pid;

    std::string line;
    pollfd waitFor{fds[0], POLLIN, 0};
    // Ends on a newline, on poll timing out or failing, or on read reporting end or error.
    while (line.find('\n') == std::string::npos && poll(&waitFor, 1, AddressTimeoutMs) > 0) {
        char buffer[256];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        line.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    const size_t end = line.find('\n');
    if (end == std::string::npos) {
        error_ = QStringLiteral("dbus-daemon gave no address (config %1)").arg(ConfigFile());
        // Kills and reaps a daemon that printed nothing usable.
        stop();
        return false;
    }
    address_ = QString::fromStdString(line.substr(0, end));
    return true;
}

// Blocking waitpid reaps the child; resetting pid_ makes a second stop do nothing. address_ keeps
// its old value.
void PrivateSessionBus::stop() {
    if (!isRunning()) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

void PrivateSessionBus::becomeSessionBus() const {
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    qunsetenv("DBUS_STARTER_ADDRESS");
    qunsetenv("DBUS_STARTER_BUS_TYPE");
}

void UsePrivateRuntimeDirectory() {
    // A runtime folder set by the caller is kept.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
    // Static, so the folder outlives main's return.
    static QTemporaryDir folder;  // created 0700; lives until the program ends
    if (folder.isValid()) qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder.path()));
}

int RunTestsOnPrivateSessionBus(int argc, char** argv, const QStringList& serviceEnvironment) {
    UsePrivateRuntimeDirectory();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Listing tests needs no bus; the QApplication is still made.
    bool listingOnly = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listingOnly = true;
    PrivateSessionBus bus(serviceEnvironment);
    if (!listingOnly) {
        if (!bus.start()) {
            std::fprintf(stderr, "No private session bus: %s\n", qPrintable(bus.errorString()));
            return 1;
        }
        bus.becomeSessionBus();
    }
    // Made after the environment is set, so Qt sees the platform and bus address; `bus` is
    // declared first and so outlives `app`, ending the daemon last.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace test_support
