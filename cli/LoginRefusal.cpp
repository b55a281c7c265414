#include "LoginRefusal.h"

#include <QRegularExpression>

namespace cli {

namespace {

// "host", "host:port" or "[address]:port" as the server names a machine; ssh's
// prompt names the host alone.
QString WithoutPort(const QString& shown) {
    if (shown.startsWith(QLatin1Char('[')) && shown.contains(QLatin1String("]:")))
        return shown.mid(1, shown.indexOf(QLatin1String("]:")) - 1);
    if (shown.count(QLatin1Char(':')) == 1) return shown.section(QLatin1Char(':'), 0, 0);
    return shown;
}

}  // namespace

bool LoginRefusal::TakesPassword() const {
    return methods.isEmpty() || methods.contains(QLatin1String("password")) ||
           methods.contains(QLatin1String("keyboard-interactive"));
}

LoginRefusal LoginRefusal::Read(const QString& text) {
    // The code's own text (no colon in it) comes first.
    static const QRegularExpression refusal(QStringLiteral(
        "^[^:]*: (?:(.*); )?die Gegenstelle (\\S+) hat die Anmeldung als „(.*)“ abgelehnt"
        "(?: \\(Anmeldeverfahren: ([a-z0-9@.,-]*)\\))?"));
    LoginRefusal read;
    const QRegularExpressionMatch found = refusal.match(text);
    if (!found.hasMatch()) return read;
    read.notes = found.captured(1);
    read.machine = WithoutPort(found.captured(2));
    read.login = found.captured(3);
    read.methods = found.captured(4).split(QLatin1Char(','), Qt::SkipEmptyParts);
    return read;
}

}  // namespace cli
