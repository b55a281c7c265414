// The texts of the known (class-4) failures, one table keyed by the named details of
// ZarnikDataServer.h. The control records them for a class-4 result; the stand-in
// sends them with a failed completion. Texts are UTF-8.
#pragma once

#include <cstdint>

#include "ZarnikDataServer.h"

namespace ZarnikDataServer {

// The text of every detail the table does not name, and of detail 0 itself.
inline constexpr char UnspecifiedFailureText[] = "Nicht weiter spezifizierter Zarnik!-Fehler aufgetreten";

struct FailureTextEntry {
    uint16_t detail;
    const char* text;
};

inline constexpr FailureTextEntry FailureTexts[] = {
    {Failure::Unspecified, UnspecifiedFailureText},
    {Failure::Transfer, "Fehler beim Dateitransfer"},
    {Failure::DosAccessDenied, "DOS-Zugriff verweigert"},
    {Failure::NotFound, "Datei/Ordner nicht gefunden"},
    {Failure::AccessDenied, "Zugriff auf Datei/Ordner verweigert"},
    {Failure::OpenFailed, "Fehler beim Öffnen der Datei"},
    {Failure::Timeout, "Abbruch wegen Zeitüberschreitung"},
    {Failure::LoginFailed, "Fehlerhafte Anmeldung beim Server"},
    {Failure::AlreadyExists, "Datei/Ordner existiert bereits"},
    {Failure::UserTimeout, "Abbruch wegen Benutzer-Zeitüberschreitung"},
    {Failure::DosError, "DOS-Fehler"},
    {Failure::NoAnswer, "Gegenstelle antwortet nicht"},
    {Failure::DiskFull, "Nicht genügend Diskettenplatz"},
    {Failure::DiskError, "Diskettenfehler"},
    {Failure::PeerExpectsData, "Gegenstelle erwartet Daten"},
    {Failure::PeerNoAck, "Gegenstelle bestätigt nicht"},
    {Failure::PeerInvalid, "Gegenstelle ist ungültig"},
    {Failure::OutOfMemory, "Nicht genügend Speicher"},
    {Failure::PathInaccessible, "Pfad nicht zugänglich"},
    {Failure::FileNotFound, "Datei nicht gefunden"},
    {Failure::Collision, "Verbindungskollision"},
    {Failure::Aborted, "Funktion abgebrochen"},
    {Failure::Incompatible, "Gegenstelle ist nicht kompatibel"},
};

// The text of a class-4 result by its detail (the code less 0x40000); the
// unspecified text for a detail the table does not name.
constexpr const char* KnownFailureText(uint16_t detail) {
    for (const FailureTextEntry& entry : FailureTexts)
        if (entry.detail == detail) return entry.text;
    return UnspecifiedFailureText;
}

}  // namespace ZarnikDataServer
