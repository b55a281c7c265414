/*
 * Spells places and checks names. A place without a drive joins its folders with "/", one with a
 * drive starts at "C:\" and joins with backslashes. HasForbiddenCharacter feeds IsBareName, which
 * HoldsName and IsListable narrow; IsNameIn and IsListableIn choose by the place's notation.
 */
#include "Station.h"

#include "EntryLine.h"

QString Station::Place::text() const {
    if (own()) return QLatin1Char('/') + folders.join(QLatin1Char('/'));
    return QString(drive) + QStringLiteral(":\\") + folders.join(QLatin1Char('\\'));
}

QString Station::Place::below(const QString& name) const {
    // At a root the text already ends in its separator, so none is added: "C:\" and "NOTIZEN.TXT"
    // give "C:\NOTIZEN.TXT".
    return folders.isEmpty() ? text() + name : text() + separator() + name;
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

bool Station::HoldsName(const QString& name, bool longFileNames) {
    if (!IsBareName(name)) return false;
    if (longFileNames) return true;
    // Splitting at the first dot makes "A.B.C" a base "A" with extension "B.C", which the
    // character loop refuses because "." is not among the allowed characters.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const QStringView base = QStringView(name).left(dot < 0 ? name.size() : dot);
    const QStringView extension = dot < 0 ? QStringView() : QStringView(name).mid(dot + 1);
    if (base.isEmpty() || base.size() > 8 || extension.size() > 3 || (dot >= 0 && extension.isEmpty())) return false;
    for (const QStringView part : {base, extension})
        for (const QChar c : part)
            if (!(c.unicode() < 128 && (c.isLetterOrNumber() || QStringView(u"!#$%&'()-@^_`{}~").contains(c))))
                return false;
    return true;
}

bool Station::IsListable(const QString& name) { return EntryLine::CanCarry(name) && IsBareName(name); }

bool Station::IsOwnName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c.isNull() || c == QLatin1Char('\t') || c == QLatin1Char('\n')) return false;
    const QByteArray spelled = name.toUtf8();
    // An unpaired surrogate does not survive the UTF-8 round trip; the limit counts bytes, so 128
    // two-byte letters (256 bytes) are refused.
    return spelled.size() <= 255 && QString::fromUtf8(spelled) == name;
}

bool Station::IsNameIn(const Place& place, const QString& name) {
    return place.own() ? IsOwnName(name) : IsBareName(name);
}

bool Station::IsListableIn(const Place& place, const QString& name) {
    return place.own() ? IsOwnName(name) : IsListable(name);
}

bool Station::HasForbiddenCharacter(QStringView name) {
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringView(u"/:*?\"<>|").contains(c)) return true;
    }
    return false;
}
