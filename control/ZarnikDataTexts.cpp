#include "ZarnikDataTexts.h"

#include <map>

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
    return found != texts.end() ? found->second : texts.at(CodeUnknown);
}

std::string AbortUnanswered(const std::string& object, int boundMs) {
    return object + " antwortet nicht auf den Abbruch (Grenze " + std::to_string(boundMs) +
           " ms) und gilt als nicht mehr erreichbar";
}

std::string AbortFailed(const std::string& object) {
    return object + " antwortet nicht auf den Abbruch (keine gültige Antwort) und gilt als nicht mehr erreichbar";
}

}  // namespace ZarnikDataTexts
