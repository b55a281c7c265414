#include "FileNames.h"

#include "ServerTexts.h"
#include "Station.h"

namespace FileNames {
namespace {

QChar Separator(Notation notation) { return notation == Notation::Station ? QLatin1Char('\\') : QLatin1Char('/'); }

// Why the path `path` cannot stand in the request, or empty.
QString PathRefusal(const QString& path, Notation notation) {
    if (path.isEmpty()) return QStringLiteral("ein Name ist leer");
    if (path.size() > Station::MaxPathLength)
        return QStringLiteral("ein Name ist länger als %1 Zeichen").arg(ServerTexts::Number(Station::MaxPathLength));
    // "C:" names a drive on either side: the station spells no name with a colon,
    // and a local path beginning with one is in the drive's notation. A machine's
    // own notation has no drives: "a:b.txt" is a name there.
    if (notation != Notation::Machine && path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter() &&
        path[0].unicode() < 128)
        return QStringLiteral("%1 nennt ein Laufwerk").arg(ServerTexts::Quoted(path));
    if (path.startsWith(Separator(notation)))
        return QStringLiteral("%1 beginnt an der Wurzel").arg(ServerTexts::Quoted(path));
    for (const QStringView part : QStringView(path).split(Separator(notation))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return QStringLiteral("%1 hat einen leeren Teil, „.“ oder „..“").arg(ServerTexts::Quoted(path));
        const bool spellable = notation == Notation::Station   ? Station::IsBareName(part.toString())
                               : notation == Notation::Machine ? Station::IsOwnName(part.toString())
                                                               : !part.contains(QChar(0)) && part.size() <= 255;
        if (!spellable)
            return QStringLiteral("%1 hat einen Teil, den es dort nicht geben kann").arg(ServerTexts::Quoted(path));
    }
    return QString();
}

}  // namespace

QString Refusal(const QStringList& names, Notation notation) {
    if (names.size() > MaxNames) return QStringLiteral("mehr als %1 Namen").arg(ServerTexts::Number(MaxNames));
    for (const QString& name : names)
        if (QString why = PathRefusal(name, notation); !why.isEmpty()) return why;
    return QString();
}

QStringList Parts(const QString& path, Notation notation) { return path.split(Separator(notation)); }

}  // namespace FileNames
