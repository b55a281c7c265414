#include "Password.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "LocalFiles.h"
#include "Texts.h"

namespace cli {

namespace {

// A password is a line; no file of one needs more.
constexpr size_t MaxPasswordBytes = 64 * 1024;

// Reads `fd` up to its first line end (or its end), no further: a FIFO whose
// writer stays open after the line, or a terminal, has given all there is.
// False with errno set when a read fails.
bool ReadLine(int fd, QByteArray& line) {
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0 || c == '\n' || static_cast<size_t>(line.size()) > MaxPasswordBytes) return true;
        line.append(c);
    }
}

}  // namespace

void KeepSecret() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

std::optional<std::string> ReadPasswordFile(const QString& path, QString& error) {
    // The password is read from here on: nothing of this process goes into a core dump.
    KeepSecret();
    QFile file;
    int fd = STDIN_FILENO;
    if (path != QLatin1String("-")) {
        if (const QString why = LocalFiles::OpenForReading(path, file); !why.isEmpty()) {
            error = Texts::PasswordFileUnreadable(path, why);
            return std::nullopt;
        }
        fd = file.handle();
    }
    const QString shown = path == QLatin1String("-") ? Texts::StandardInput() : path;
    QByteArray content;
    const auto refuse = [&](const QString& why) {
        content.fill('\0');
        error = Texts::PasswordFileRefused(shown, why);
        return std::nullopt;
    };
    if (!ReadLine(fd, content)) {
        error = Texts::PasswordFileUnreadable(shown, Texts::SystemError(errno));
        return std::nullopt;
    }
    if (static_cast<size_t>(content.size()) > MaxPasswordBytes) return refuse(Texts::PasswordTooLong());
    if (content.endsWith('\r')) content.chop(1);
    // Sent as it stands or not at all: a NUL would cut it, a byte that is no
    // UTF-8 would become another character.
    if (content.contains('\0')) return refuse(Texts::PasswordHoldsNul());
    if (QString::fromUtf8(content).toUtf8() != content) return refuse(Texts::PasswordNotUtf8());
    std::string password(content.constData(), static_cast<size_t>(content.size()));
    content.fill('\0');
    return password;
}

bool CanPrompt() {
    // Asked on the terminal itself, as ssh and sftp ask, also while commands come
    // from standard input; not without one (a script under cron).
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) return false;
    ::close(tty);
    return true;
}

std::optional<std::string> PromptPassword(const QString& prompt) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) return std::nullopt;
    termios saved{};
    const bool hasTermios = ::tcgetattr(tty, &saved) == 0;
    if (hasTermios) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        silent.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &silent);
    }
    // Echo is off before the prompt shows, so nothing typed after it is echoed.
    const QByteArray text = prompt.toLocal8Bit();
    [[maybe_unused]] ssize_t written =
        ::write(tty, text.constData(), static_cast<size_t>(text.size()));
    std::string password;
    bool complete = false;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(tty, &c, 1);
        if (got == 1) {
            if (c == '\n' || c == '\r') {
                complete = true;
                break;
            }
            password.push_back(c);
        } else if (got < 0 && errno == EINTR) {
            break;  // Ctrl-C
        } else {
            complete = got == 0 && !password.empty();
            break;
        }
    }
    if (hasTermios) ::tcsetattr(tty, TCSANOW, &saved);
    if (!complete) written = ::write(tty, "\n", 1);
    ::close(tty);
    if (!complete) {
        Wipe(password);
        return std::nullopt;
    }
    KeepSecret();
    return password;
}

void Wipe(std::string& secret) {
    volatile char* bytes = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
    secret.clear();
}

}  // namespace cli
