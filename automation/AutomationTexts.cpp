/*
 * Builds the German texts that the automation layer's errors show to people. Each function fills
 * one fixed template from its arguments and passes the words of the bus or a plugin loader through
 * unchanged. The texts compose: an ObjectDescription result is what the call-related functions
 * take as `object`, CallFailed takes its reason from BusReason, and type-library fragments such as
 * MalformedDispId become the `why` of TypeLibraryMalformed. Strings are filled either by the
 * multi-argument QString::arg, which substitutes in one pass, or by chained arg calls where a
 * number must be formatted.
 */
#include "AutomationTexts.h"

namespace automation::Texts {

// The one-argument form is what CreateObject raises when neither a registered factory nor the bus
// yields an object.
QString ObjectNotCreated(const QString& progId) {
    return QStringLiteral("Objekt \"%1\" kann nicht erzeugt werden").arg(progId);
}

// The reason follows a colon as it comes. Both placeholders are filled in one pass, so a
// %-sequence inside progId is not expanded again.
QString ObjectNotCreated(const QString& progId, const QString& reason) {
    return QStringLiteral("Objekt \"%1\" kann nicht erzeugt werden: %2").arg(progId, reason);
}

// A pid of 0 selects the sentence saying the bus named no holder. Otherwise the pid and program
// are named, with a fixed "program unknown" phrase standing in for an empty program. Example: pid
// 4711 with program "/usr/bin/srv" gives "Den Namen hält der Prozess 4711 (/usr/bin/srv)."
QString ServerNameHolderSilent(const QString& progId, int waitedMs, uint pid, const QString& program) {
    const QString holder =
        pid == 0 ? QStringLiteral("Welcher Prozess den Namen hält, sagt der Bus nicht.")
                 : QStringLiteral("Den Namen hält der Prozess %1 (%2).")
                       .arg(QString::number(pid), program.isEmpty() ? QStringLiteral("Programm unbekannt") : program);
    // %1 appears twice because the ProgID is both the object's name and the server's bus name; the
    // multi-argument arg replaces every occurrence. waitedMs is formatted beforehand so all three
    // values go in one call.
    return QStringLiteral("Objekt \"%1\" kann nicht erzeugt werden: Der Server unter dem Namen \"%1\" antwortet "
                          "nicht (keine Antwort auf CreateInstance in %2 ms). %3")
        .arg(progId, QString::number(waitedMs), holder);
}

// Names the environment variable the bus connection depends on, so the reader knows where to look.
QString NoSessionBus() { return QStringLiteral("keine Verbindung zum Session-Bus (DBUS_SESSION_BUS_ADDRESS)"); }

QString ServerNotRegistered(const QString& progId, const QString& busReason) {
    // The stand-in registers itself with --regserver; a server of another ProgID is named by its role.
    const QString how = progId == QLatin1String("ZarnikData.Document") ? QStringLiteral("zarnikdata-server --regserver")
                                                                       : QStringLiteral("<Serverprogramm> --regserver");
    // The bus's own reason comes last, in parentheses, after the hint on how to register the
    // server.
    return QStringLiteral("Objekt \"%1\" kann nicht erzeugt werden: Der Server ist nicht registriert. "
                          "Registrieren Sie ihn mit \"%2\". (Bus: %3)")
        .arg(progId, how, busReason);
}

QString NoObjectPath() { return QStringLiteral("CreateInstance lieferte keinen Objektpfad"); }

QString ObjectNotDescribed(const QString& busError) {
    return QStringLiteral("das Objekt beschreibt sich nicht (%1)").arg(busError);
}

QString InterfaceNotOffered(const QString& interfaceName) {
    return QStringLiteral("das Objekt bietet die Schnittstelle %1 nicht an").arg(interfaceName);
}

// loaderError is QPluginLoader's errorString when a plugin with the wanted class identifier would
// not instantiate.
QString ComponentNotLoaded(const QString& classId, const QString& loaderError) {
    return QStringLiteral("Komponente \"%1\" kann nicht geladen werden: %2").arg(classId, loaderError);
}

// The searched folders are joined with ", " in search order, so the reader sees every place that
// was looked at.
QString ComponentNotInstalled(const QString& classId, const QStringList& searchedFolders) {
    return QStringLiteral("Komponente \"%1\" ist nicht installiert (gesucht in: %2)")
        .arg(classId, searchedFolders.join(QStringLiteral(", ")));
}

// Yields e.g. Objekt "A.B" (/obj/1 bei :1.42): the ProgID, the object path and the peer. This is
// the form every `object` parameter below expects.
QString ObjectDescription(const QString& progId, const QString& path, const QString& peer) {
    return QStringLiteral("Objekt \"%1\" (%2 bei %3)").arg(progId, path, peer);
}

QString UnknownMethodOf(const QString& object, const QString& method) {
    return QStringLiteral("%1 kennt die Methode \"%2\" nicht").arg(object, method);
}

QString ServerLeftBus(const QString& object) {
    return QStringLiteral("%1 ist nicht mehr erreichbar: der Server hat den Bus verlassen").arg(object);
}

QString SessionBusLost(const QString& object) {
    return QStringLiteral("%1 ist nicht mehr erreichbar: die Verbindung zum Session-Bus ist abgebrochen").arg(object);
}

// Uses chained arg calls because the multi-argument form takes only strings; each call fills the
// lowest remaining placeholder. Example: silentMs 12000 and boundMs 10000 give "seit 12000 ms
// keine Antwort (Grenze 10000 ms)".
QString ServerFrozen(const QString& object, qint64 silentMs, int boundMs) {
    return QStringLiteral("%1 antwortet nicht mehr: seit %2 ms keine Antwort (Grenze %3 ms), "
                          "der Server steht still oder hängt")
        .arg(object)
        .arg(silentMs)
        .arg(boundMs);
}

QString ServerLeftBusDuring(const QString& object, const QString& method) {
    return QStringLiteral("%1 ist nicht mehr erreichbar (%2): der Server hat den Bus verlassen").arg(object, method);
}

QString NoAnswerTo(const QString& object, const QString& method, int timeoutMs, const QString& busError) {
    // Object and method fill %1 and %2 in one pass, then the timeout fills %3. Example: timeoutMs
    // 5000 with a non-empty busError gives "... (Zeitlimit 5000 ms): " followed by that error.
    const QString text = QStringLiteral("%1 antwortet nicht auf %2 (Zeitlimit %3 ms)").arg(object, method).arg(timeoutMs);
    return busError.isEmpty() ? text : text + QStringLiteral(": ") + busError;
}

QString UnreachableDuring(const QString& object, const QString& method, const QString& busError) {
    return QStringLiteral("%1 ist nicht mehr erreichbar (%2): %3").arg(object, method, busError);
}

QString CallFailed(const QString& method, const QString& object, const QString& errorName,
                   const QString& busError) {
    // The bus part is phrased by BusReason, so the result ends with the German reason and the
    // bus's own words in parentheses.
    return QStringLiteral("Aufruf %1 an %2 fehlgeschlagen: %3").arg(method, object, BusReason(errorName, busError));
}

// Classifies by the last dot-separated section of the error name:
// "org.freedesktop.DBus.Error.ServiceUnknown" gives "ServiceUnknown", and a name without dots is
// its own kind.
QString BusReason(const QString& errorName, const QString& busMessage) {
    const QString kind = errorName.section(QLatin1Char('.'), -1);
    QString german;
    // Spawn errors are matched by their full prefix because their last section names the
    // particular spawn failure, not "Spawn". Order matters: a NoReply whose message says the
    // recipient disconnected is singled out before the general NoReply and timeout case. Any kind
    // not listed falls to the generic phrase.
    if (errorName.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
        german = QStringLiteral("der Server lässt sich nicht starten");
    else if (kind == QLatin1String("NoReply") &&
             busMessage.startsWith(QLatin1String("Message recipient disconnected")))
        german = QStringLiteral("der Server hat den Bus verlassen, ohne zu antworten");
    else if (kind == QLatin1String("NoReply") || kind == QLatin1String("Timeout") || kind == QLatin1String("TimedOut"))
        german = QStringLiteral("keine Antwort in der gesetzten Zeit");
    else if (kind == QLatin1String("Disconnected"))
        german = QStringLiteral("die Verbindung zum Session-Bus ist abgebrochen");
    else if (kind == QLatin1String("ServiceUnknown") || kind == QLatin1String("NameHasNoOwner"))
        german = QStringLiteral("der Server ist nicht am Bus");
    else if (kind == QLatin1String("UnknownObject"))
        german = QStringLiteral("der Server kennt das Objekt nicht (mehr)");
    else if (kind == QLatin1String("UnknownMethod") || kind == QLatin1String("UnknownInterface"))
        german = QStringLiteral("der Server kennt die Methode nicht");
    else if (kind == QLatin1String("InvalidArgs") || kind == QLatin1String("InvalidSignature"))
        german = QStringLiteral("der Server lehnt die Argumente ab");
    else if (kind == QLatin1String("AccessDenied"))
        german = QStringLiteral("der Zugriff wird verweigert");
    else if (kind == QLatin1String("LimitsExceeded"))
        german = QStringLiteral("eine Grenze des Busses ist überschritten");
    else if (kind == QLatin1String("NoMemory"))
        german = QStringLiteral("nicht genügend Speicher");
    else
        german = QStringLiteral("der Bus meldet einen Fehler");
    // An empty bus message shows the error name instead. Example: AccessDenied with no message
    // gives "der Zugriff wird verweigert (Bus: org.freedesktop.DBus.Error.AccessDenied)".
    const QString words = busMessage.isEmpty() ? errorName : busMessage;
    return QStringLiteral("%1 (Bus: %2)").arg(german, words);
}

// Three degrees of detail for a server that cannot be started: here both file and program are
// known, RegisteredProgramMissing knows neither, and ServerNotStarted carries only the bus
// message.
QString ServerProgramMissing(const QString& serviceFile, const QString& program, const QString& busMessage) {
    return QStringLiteral("Der Server lässt sich nicht starten: die Dienstdatei %1 nennt das Programm %2, "
                          "das es nicht gibt oder das sich nicht ausführen lässt. Installieren Sie den Server "
                          "neu, oder entfernen Sie die Dienstdatei. (Bus: %3)")
        .arg(serviceFile, program, busMessage);
}

QString RegisteredProgramMissing(const QString& busMessage) {
    return QStringLiteral("Der Server lässt sich nicht starten: das Programm, das seine Dienstdatei in einem "
                          "Dienstordner des Busses nennt, gibt es nicht oder es lässt sich nicht ausführen. "
                          "Installieren Sie den Server neu, oder entfernen Sie die Dienstdatei. (Bus: %1)")
        .arg(busMessage);
}

QString ServerNotStarted(const QString& busMessage) {
    return QStringLiteral("Der Server lässt sich nicht starten (Bus: %1)").arg(busMessage);
}

QString NoReplyWithin(int timeoutMs) { return QStringLiteral("keine Antwort innerhalb von %1 ms").arg(timeoutMs); }

QString CallbackNotRegistered(const QString& exportPath) {
    return QStringLiteral("Rückrufobjekt kann nicht unter %1 angemeldet werden").arg(exportPath);
}

// The counts are qsizetype, so chained arg calls format them after the method fills %1.
QString ArgumentCountMismatch(const QString& method, qsizetype expected, qsizetype received) {
    return QStringLiteral("%1 erwartet %2 Argumente, erhalten %3").arg(method).arg(expected).arg(received);
}

QString ArgumentNotAnObject(const QString& method, int position) {
    return QStringLiteral("%1: Argument %2 muss ein Objekt sein").arg(method).arg(position);
}

QString UnsupportedBusValue(const QString& busSignature) {
    return QStringLiteral("Nicht unterstützter Wert vom Bus-Typ %1").arg(busSignature);
}

QString TypeMismatch(const QString& typeName, const QString& target) {
    return QStringLiteral("Typenkonflikt: ein Wert vom Typ %1 lässt sich nicht in %2 umwandeln").arg(typeName, target);
}

QString ObjectOfAnotherPeer() { return QStringLiteral("Dieses Objekt gehört einem anderen Teilnehmer"); }

// Both limits are size_t, filled by chained arg calls: the call count into %1, the byte count into
// %2.
QString CallDropped(size_t calls, size_t bytes) {
    return QStringLiteral("Aufruf verworfen: es warten schon %1 Aufrufe oder %2 Bytes auf Bearbeitung")
        .arg(calls)
        .arg(bytes);
}

// Expected and received are bus type signatures inserted verbatim, e.g. "si" against "s".
QString SignatureMismatch(const QString& method, const QString& expected, const QString& received) {
    return QStringLiteral("%1 erwartet die Signatur \"%2\", erhalten \"%3\"").arg(method, expected, received);
}

// Returned as the failure text by ExportedObject::Invoke for an identifier the type library does
// not list.
QString UnknownDispId(int dispId) { return QStringLiteral("Unbekannte Dispatch-Kennung %1").arg(dispId); }

// Returned by ExportedObject::InvokeByName when the name lookup yields -1.
QString UnknownMethod(const QString& method) { return QStringLiteral("Unbekannte Methode \"%1\"").arg(method); }

QString OutOfMemory() { return QStringLiteral("Nicht genügend Speicher"); }

QString UnknownError() { return QStringLiteral("Unbekannter Fehler"); }

// Every parse and validation failure of TypeLibrary::Parse is raised in this form. origin is the
// label passed to Parse, and why is one of the fragments below or the XML reader's message.
QString TypeLibraryMalformed(const QString& origin, const QString& why) {
    return QStringLiteral("Typbibliothek %1 ist fehlerhaft: %2").arg(origin, why);
}

QString TypeLibraryUnreadable(const QString& path, const QString& why) {
    return QStringLiteral("Typbibliothek %1 nicht lesbar: %2").arg(path, why);
}

QString TypeLibraryNotWritten(const QString& path, const QString& why) {
    return QStringLiteral("Typbibliothek kann nicht nach %1 geschrieben werden: %2").arg(path, why);
}

// Becomes the `why` of TypeLibraryMalformed when two methods anywhere in one library share an
// identifier.
QString DispIdUsedTwice(int dispId) { return QStringLiteral("Dispatch-Kennung %1 mehrfach vergeben").arg(dispId); }

QString NoInterface() { return QStringLiteral("keine Schnittstelle"); }

// Quotes the annotation value that did not parse as an integer; it is used as a `why`, so it reads
// as a fragment.
QString MalformedDispId(const QString& value) { return QStringLiteral("Dispatch-Kennung \"%1\"").arg(value); }

QString MethodWithoutDispId(const QString& method) {
    return QStringLiteral("Methode %1 ohne Dispatch-Kennung").arg(method);
}

}  // namespace automation::Texts
