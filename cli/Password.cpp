#include "Password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "LocalFiles.h"
#include "Texts.h"

namespace cli {

std::optional<std::string> ReadPasswordFile(const QString& path, QString& error) {
    QFile file;
    if (const QString why = LocalFiles::OpenForReading(path, file); !why.isEmpty()) {
        error = Texts::PasswordFileUnreadable(path, why);
        return std::nullopt;
    }
    // A password is a line; a file of more than 64 KiB is not one.
    QByteArray content = file.read(64 * 1024);
    const qsizetype end = content.indexOf('\n');
    if (end >= 0) content.truncate(end);
    if (content.endsWith('\r')) content.chop(1);
    std::string password(content.constData(), static_cast<size_t>(content.size()));
    content.fill('\0');
    return password;
}

bool CanPrompt() { return ::isatty(STDIN_FILENO) == 1; }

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
    return password;
}

void Wipe(std::string& secret) {
    volatile char* bytes = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
    secret.clear();
}

}  // namespace cli
