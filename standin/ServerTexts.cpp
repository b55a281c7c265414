/*
 * Builds the German texts the server sends: detail texts by a switch, failure texts from the
 * shared table, the two questions, and numbers and quotations in a fixed German locale, so output
 * never depends on the process's locale.
 */
#include "ServerTexts.h"

#include "ZarnikDataFailureTexts.h"

namespace ServerTexts {

QString DetailText(uint16_t detail) {
    switch (detail) {
        case Detail::NotConnected: return QStringLiteral("Keine Verbindung zur Gegenstelle");
        case Detail::AlreadyConnected: return QStringLiteral("Es besteht bereits eine Verbindung");
        case Detail::NothingToAbort: return QStringLiteral("Es läuft kein Auftrag, der abgebrochen werden könnte");
        default: return QString();
    }
}

QString FailureText(int32_t code) {
    // The cast keeps only the low 16 bits, so code 0x40001 is looked up as detail 1.
    return QString::fromUtf8(ZarnikDataServer::KnownFailureText(static_cast<uint16_t>(code)));
}

QString OverwriteQuestion(const QString& fileName) {
    return QStringLiteral("Die Datei \"%1\" existiert bereits. Überschreiben?").arg(fileName);
}

QString DeleteOriginalQuestion(const QString& fileName) {
    return QStringLiteral("Die Datei \"%1\" auf der Gegenstelle löschen?").arg(fileName);
}

QLocale TextLocale() { return QLocale(QLocale::German, QLocale::Germany); }

QString Number(qint64 value) { return TextLocale().toString(value); }
QString UnsignedNumber(quint64 value) { return TextLocale().toString(value); }

QString Quoted(const QString& text) {
    constexpr int Shown = 80;
    // Texts of up to 80 characters are quoted whole; a 100-character text shows its first 80, an
    // ellipsis and "(100 Zeichen)".
    if (text.size() <= Shown) return QStringLiteral("„%1“").arg(text);
    return QStringLiteral("„%1…“ (%2 Zeichen)").arg(text.left(Shown), Number(text.size()));
}

}  // namespace ServerTexts
