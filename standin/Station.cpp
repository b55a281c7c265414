#include "Station.h"

#include "EntryLine.h"

QString Station::Place::text() const {
    return QString(drive) + QStringLiteral(":\\") + folders.join(QLatin1Char('\\'));
}

QString Station::Digits(const QString& number) {
    QString digits;
    for (const QChar c : number)
        if (c.isDigit() && c.unicode() < 128) digits += c;
    return digits;
}

bool Station::IsBareName(const QString& name) {
    return !name.isEmpty() && name.size() <= MaxNameLength && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QLatin1Char('\\')) && !HasForbiddenCharacter(name);
}

bool Station::IsListable(const QString& name) { return EntryLine::CanCarry(name) && IsBareName(name); }

bool Station::HasForbiddenCharacter(QStringView name) {
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringView(u"/:*?\"<>|").contains(c)) return true;
    }
    return false;
}
