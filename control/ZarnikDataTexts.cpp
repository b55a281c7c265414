/*
 * Builds the control's own German message texts. TextForCode looks a code up in one static table,
 * built on first use. Most other functions begin with that table's text for CodeNotPossible or
 * CodeUnknown and add a detail. The two abort functions build only the cause that follows
 * CodeServerGone's text.
 */
#include "ZarnikDataTexts.h"

#include <map>

#include <QString>

namespace ZarnikDataTexts {

const std::string& TextForCode(int32_t code) {
    static const std::map<int32_t, std::string> texts = {
        {CodeBusyOrNotConnected, "ZARNIK!Data noch beschäftigt oder keine Verbindung"},
        {CodeNotPossible, "Aktion nicht durchführbar"},
        {CodeBadParameters, "Falsche Parameter angegeben"},
        {CodeUnknown, "Unbekannter Fehler"},
        {CodeServerGone, "Verbindung zum ZARNIK!Data-Server verloren"},
        {CodeEntriesDropped, "Zu viele Verzeichniseinträge warten auf Abholung; weitere wurden verworfen"},
        {CodeMessagesDropped, "Zu viele Nachrichten des Servers warten auf Bearbeitung; weitere wurden verworfen"},
    };
    const auto found = texts.find(code);
    // An unknown code falls back to CodeUnknown's text, so the returned reference always points
    // into the static map, which lives for the whole program. For example, code 0 gives
    // "Unbekannter Fehler".
    return found != texts.end() ? found->second : texts.at(CodeUnknown);
}

std::string AbortUnanswered(const std::string& object, int boundMs) {
    return object + " antwortet nicht auf den Abbruch (Grenze " + std::to_string(boundMs) +
           " ms) und gilt als nicht mehr erreichbar";
}

std::string AbortFailed(const std::string& object) {
    return object + " antwortet nicht auf den Abbruch (keine gültige Antwort) und gilt als nicht mehr erreichbar";
}

// The flags are written in lowercase hex without padding, so flags 10 appear as "0xa".
std::string FilesUnknownFlags(uint32_t flags) {
    return TextForCode(CodeNotPossible) + ": unbekannte Flags " +
           QStringLiteral("0x%1").arg(flags, 0, 16).toStdString() +
           " (erlaubt sind 1 Verschieben, 2 ganze Ordner und 4 nach einem Fehler weiter)";
}

std::string FilesTreeOneByOne() {
    return TextForCode(CodeNotPossible) +
           ": dieser Server überträgt keine ganzen Ordner in einem Auftrag (Flag 2); nennen Sie die Dateien einzeln";
}

std::string FilesNameOneByOne(const std::string& name) {
    // The name as the caller gave it, cut where it is long.
    constexpr qsizetype kShown = 80;
    const QString text = QString::fromStdString(name);
    // The length is counted in QString units. A name of up to 80 is shown whole; one of 100 shows
    // its first 80 followed by an ellipsis.
    const QString shown = text.size() <= kShown ? text : text.left(kShown) + QStringLiteral("…");
    return TextForCode(CodeNotPossible) +
           ": dieser Server überträgt mehrere Dateien nur einzeln aus dem aktuellen Ordner, und " +
           QStringLiteral("„%1“").arg(shown).toStdString() + " ist kein einfacher Dateiname";
}

std::string FilesLineEnded() {
    return TextForCode(CodeNotPossible) + ": die Verbindung zur Station wurde beendet, weitere Dateien werden nicht übertragen";
}

std::string FileCallFailed(const std::string& cause) { return TextForCode(CodeUnknown) + ": " + cause; }

}  // namespace ZarnikDataTexts
