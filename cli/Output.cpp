#include "Output.h"

#include <unistd.h>

#include "Texts.h"

namespace cli::Output {

namespace {

bool ActsOnATerminal(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool IsTerminal(std::FILE* stream) {
    // isatty is asked once for each stream, and the answer is kept for the program's run.
    static const bool out = ::isatty(STDOUT_FILENO) == 1;
    static const bool err = ::isatty(STDERR_FILENO) == 1;
    return stream == stdout ? out : stream == stderr ? err : false;
}

}  // namespace

QString Escaped(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (ActsOnATerminal(c.unicode()))
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

void Line(std::FILE* stream, const QString& line) {
    const QByteArray bytes = ((IsTerminal(stream) ? Escaped(line) : line) + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

void Complain(const QString& message) { Line(stderr, Texts::Program() + message); }

}  // namespace cli::Output
