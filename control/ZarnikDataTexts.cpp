#include "ZarnikDataTexts.h"

#include <map>

namespace ZarnikDataTexts {
namespace {

const std::string kUnspecified = "Nicht weiter spezifizierter Zarnik!-Fehler aufgetreten";

}  // namespace

const std::string& TextForCode(int32_t code) {
    static const std::map<int32_t, std::string> texts = {
        {CodeBusyOrNotConnected, "ZARNIK!Data noch beschäftigt oder keine Verbindung"},
        {CodeNotPossible, "Aktion nicht durchführbar"},
        {CodeBadParameters, "Falsche Parameter angegeben"},
        {CodeUnknown, "Unbekannter Fehler"},
    };
    const auto found = texts.find(code);
    return found != texts.end() ? found->second : texts.at(CodeUnknown);
}

const std::string& KnownFailureText(uint16_t detail) {
    static const std::map<uint16_t, std::string> texts = {
        {0, kUnspecified},
        {1, "Fehler beim Dateitransfer"},
        {30, "DOS-Zugriff verweigert"},
        {31, "Datei/Ordner nicht gefunden"},
        {32, "Zugriff auf Datei/Ordner verweigert"},
        {33, "Fehler beim Öffnen der Datei"},
        {34, "Abbruch wegen Zeitüberschreitung"},
        {35, "Fehlerhafte Anmeldung beim Server"},
        {38, "Datei/Ordner existiert bereits"},
        {39, "Abbruch wegen Benutzer-Zeitüberschreitung"},
        {40, "DOS-Fehler"},
        {100, "Gegenstelle antwortet nicht"},
        {101, "Nicht genügend Diskettenplatz"},
        {102, "Diskettenfehler"},
        {103, "Gegenstelle erwartet Daten"},
        {104, "Gegenstelle bestätigt nicht"},
        {105, "Gegenstelle ist ungültig"},
        {106, "Nicht genügend Speicher"},
        {108, "Pfad nicht zugänglich"},
        {109, "Datei nicht gefunden"},
        {110, "Verbindungskollision"},
        {111, "Funktion abgebrochen"},
        {112, "Gegenstelle ist nicht kompatibel"},
    };
    const auto found = texts.find(detail);
    return found != texts.end() ? found->second : kUnspecified;
}

}  // namespace ZarnikDataTexts
