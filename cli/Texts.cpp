/*
 * Builds every German message the command-line tool prints, each returned by a free function as a
 * QString. Most functions take the variable parts as arguments and fill them in with QString::arg.
 * The station messages all pass through OnStation, so they share the shape "Station NUMMER: PFAD:
 * Grund", and counts get German digit grouping through QLocale. SystemError turns an errno value
 * into words meant for the `why` slot of messages such as LocalFileFailed. No function keeps
 * state, so they can be called in any order.
 */
#include "Texts.h"

#include <cerrno>
#include <QLocale>

namespace cli::Texts {

namespace {

// A refused login names Connect's arguments as the server knows them; here they
// are options.
QString InOptionTerms(QString text) {
    // Every occurrence is replaced, so "Param2 oder Param3 falsch" becomes "--user oder
    // --password-file falsch"; text without these words comes back unchanged.
    text.replace(QStringLiteral("Param2"), QStringLiteral("--user"));
    text.replace(QStringLiteral("Param3"), QStringLiteral("--password-file"));
    return text;
}

}  // namespace

// The trailing space is part of the text, so callers put it straight in front of a message.
QString Program() { return QStringLiteral("zarnik: "); }

// The limit of 1.048.576 entries under get -r is written out by hand here. TreeTooLarge prints
// whatever `most` it is given, so the two texts agree only if both are changed together.
QString Help() {
    return QStringLiteral(
        "Aufruf: zarnik [OPTIONEN] ls NUMMER [PFAD]\n"
        "        zarnik [OPTIONEN] get [-r] [--move] NUMMER PFAD [ZIEL]\n"
        "        zarnik [OPTIONEN] put [-r] [--move] NUMMER LOKAL [ZIEL]\n"
        "        zarnik [OPTIONEN] put [-r] [--move] LOKAL NUMMER:ZIEL\n"
        "        zarnik [OPTIONEN] -b DATEI NUMMER\n"
        "        zarnik stations\n"
        "\n"
        "Listet Ordner einer ZARNIK!data-Station, holt Dateien von ihr und bringt Dateien\n"
        "auf sie.\n"
        "\n"
        "NUMMER ist die Nummer einer Station im Telefonbuch (0815-4711) oder ein Rechner,\n"
        "den der Server über SSH wählt wie ssh: [BENUTZER@]RECHNER (ein Host-Name aus\n"
        "~/.ssh/config, ein Name, eine Adresse) oder ssh://[BENUTZER@]RECHNER[:PORT].\n"
        "Statt NUMMER PFAD geht auch ein Argument NUMMER:PFAD, wie bei scp: getrennt am\n"
        "ersten Doppelpunkt, außer vor ihm steht ein / (./a:b ist ein lokaler Name) oder\n"
        "nur ein Buchstabe (C:\\X ist ein Laufwerkspfad); eine ssh://-NUMMER steht immer\n"
        "allein. PFAD geht, wie geschrieben, an die Station: C:\\TOOLS, TOOLS\\X.EXE,\n"
        "auf einem Rechner über SSH auch /var/log; leer (bei ls und put) ist der\n"
        "Ordner, in dem die Station beginnt (ein Rechner beim Namen: das Home der\n"
        "Anmeldung).\n"
        "\n"
        "Befehle:\n"
        "  ls NUMMER [PFAD]      den Ordner PFAD der Station (z. B. C:\\TOOLS) zeigen, jeden\n"
        "                        Eintrag, sobald er ankommt (nicht sortiert): Art, Größe,\n"
        "                        JJJJ-MM-TT hh:mm:ss, Name; eine Datei PFAD allein; ohne PFAD\n"
        "                        den Ordner, in dem die Station beginnt\n"
        "  get NUMMER PFAD [ZIEL]\n"
        "                        die Datei PFAD nach ZIEL holen (Vorgabe: der aktuelle Ordner);\n"
        "                        die Änderungszeit bleibt erhalten; * oder ? im letzten Namen\n"
        "                        holen alles, was im Ordner darauf passt\n"
        "    -r, --recursive     einen Ordner mit allem darunter holen (bis 1.048.576 Einträge)\n"
        "    --move              das Original auf der Station entfernen, sobald die Datei da ist\n"
        "  put NUMMER LOKAL [ZIEL]\n"
        "                        die Datei LOKAL in den Ordner ZIEL der Station bringen\n"
        "                        (Vorgabe: der Ordner, in dem die Station beginnt); sie\n"
        "                        erscheint dort ganz oder gar nicht, mit ihrer Änderungszeit;\n"
        "                        * oder ? im letzten Namen bringen alles, was hier im Ordner\n"
        "                        darauf passt\n"
        "    -r, --recursive     einen Ordner mit allem darunter bringen (als ZIEL\\ORDNER)\n"
        "    --move              das Original hier entfernen, sobald die Kopie dort ihren Namen hat\n"
        "  -b, --batch DATEI NUMMER\n"
        "                        Befehle aus DATEI (\"-\": Standardeingabe) ausführen: cd, lcd, "
        "ls,\n"
        "                        get [-r] [--move], put [-r] [--move], pwd, lpwd, bye. Die\n"
        "                        erste fehlgeschlagene Zeile beendet den Lauf, außer sie\n"
        "                        beginnt mit \"-\".\n"
        "  stations              das Telefonbuch des Servers: je Station Nummer, Name, Art\n"
        "                        (Ordner oder SSH) und Ort ([BENUTZER@]RECHNER[:PORT] oder\n"
        "                        der Ordner), durch Tabulatoren getrennt; gelesen aus\n"
        "                        ZARNIK_SERVER_STATIONS, sonst den mitgelieferten Stationen\n"
        "                        und $XDG_CONFIG_HOME/zarnikdata/stations\n"
        "\n"
        "Optionen:\n"
        "  --user NAME           Anmeldename an der Station; ein BENUTZER@ der NUMMER geht vor\n"
        "  --password-file DATEI das Passwort aus der ersten Zeile von DATEI (-: die\n"
        "                        Standardeingabe); sonst fragt zarnik am Terminal danach,\n"
        "                        wenn die Anmeldung abgelehnt wurde und die Station\n"
        "                        Kennwörter annimmt\n"
        "  -q, --quiet           keine Fortschrittszeile\n"
        "  -h, --help            diese Hilfe\n"
        "  --version             die Version\n"
        "\n"
        "Rückgabewerte:\n"
        "  0    erledigt\n"
        "  1    Übertragung fehlgeschlagen oder hier abgelehnt (lokale Datei nicht\n"
        "       schreibbar, eine Verknüpfung im Weg), oder get -r oder put -r hat\n"
        "       Einträge ausgelassen, oder stations hat Einträge übergangen\n"
        "  2    Aufruf fehlerhaft (Befehl, Option, Befehlsdatei oder Passwortdatei)\n"
        "  3    Verbindung fehlgeschlagen (Wählen, Hostschlüssel, Anmeldung)\n"
        "  4    auf der Station nicht gefunden oder abgelehnt (auch ein Ordner, in den\n"
        "       sie nicht schreiben lässt); was put bringen soll, gibt es hier nicht\n"
        "  5    ZARNIK!data-Server nicht erreichbar oder verloren\n"
        "  130  mit Strg+C abgebrochen\n");
}

// ZARNIK_VERSION has to expand to a string literal, since it is joined to the surrounding literals
// at compile time. Unlike the error texts, the result ends with a newline.
QString Version() { return QStringLiteral("zarnik " ZARNIK_VERSION "\n"); }
QString UsageHint() { return QStringLiteral("Mehr mit: zarnik --help"); }

// Example: "--user" gives "Der Option --user fehlt ihr Wert."
QString OptionNeedsValue(const QString& option) {
    return QStringLiteral("Der Option %1 fehlt ihr Wert.").arg(option);
}
QString UnknownOption(const QString& option) {
    return QStringLiteral("Unbekannte Option: %1").arg(option);
}
QString UnknownCommand(const QString& command) {
    // The accepted commands are listed inside the text itself, so a new command needs adding here
    // and in NoCommand.
    return QStringLiteral("Unbekannter Befehl: %1 (ls, get, put, stations oder -b DATEI)").arg(command);
}
QString NoCommand() {
    return QStringLiteral("Es fehlt der Befehl (ls, get, put, stations oder -b DATEI).");
}
QString ListOperands() { return QStringLiteral("ls erwartet NUMMER [PFAD]."); }
QString GetOperands() { return QStringLiteral("get erwartet [-r] [--move] NUMMER PFAD [ZIEL]."); }
// The batch forms leave out NUMMER, because a command file works against the one station named
// after -b (see BatchOperands).
QString BatchGetOperands() { return QStringLiteral("get erwartet [-r] [--move] PFAD [ZIEL]."); }
QString PutOperands() {
    return QStringLiteral("put erwartet [-r] [--move] NUMMER LOKAL [ZIEL] oder [-r] [--move] LOKAL NUMMER:ZIEL.");
}
QString BatchPutOperands() { return QStringLiteral("put erwartet [-r] [--move] LOKAL [ZIEL]."); }
QString BatchOperands() { return QStringLiteral("-b DATEI erwartet genau eine NUMMER."); }
QString StationsOperands() { return QStringLiteral("stations erwartet keine weiteren Angaben."); }
QString OnlyForGetAndPut() { return QStringLiteral("-r und --move gelten nur für get und put."); }
QString NoPasswordArgument() {
    return QStringLiteral(
        "Ein Passwort wird nie als Argument angenommen: --password-file DATEI, oder zarnik fragt "
        "am Terminal danach.");
}
// Only one of the two can read standard input, and the text names both options so the user can
// choose.
QString StandardInputTwice() {
    return QStringLiteral("--password-file - und -b - lesen beide die Standardeingabe; nur eines von beiden geht.");
}
// These three are written in lower case without a full stop, because they fill the `why` slot of a
// sentence such as PasswordFileRefused.
QString PasswordTooLong() { return QStringLiteral("die erste Zeile ist länger als 64 KiB"); }
QString PasswordHoldsNul() { return QStringLiteral("die erste Zeile enthält ein Nullbyte"); }
QString PasswordNotUtf8() { return QStringLiteral("die erste Zeile ist kein UTF-8-Text"); }
// The two-argument arg fills %1 and %2 in a single pass, so a path that contains "%2" is not
// substituted again. The same holds for every arg(a, b) call in this file.
QString PasswordFileRefused(const QString& path, const QString& why) {
    return QStringLiteral("Die Passwortdatei %1 wird nicht verwendet: %2").arg(path, why);
}
QString PasswordFileUnreadable(const QString& path, const QString& why) {
    return QStringLiteral("Die Passwortdatei %1 ist nicht lesbar: %2").arg(path, why);
}

QString ServerUnreachable(const QString& why) {
    return QStringLiteral("Der ZARNIK!Data-Server ist nicht erreichbar: %1").arg(why);
}
// Only the server's reason is put into option terms; the number passes through unchanged.
QString ConnectFailed(const QString& number, const QString& why) {
    return QStringLiteral("Station %1: Verbindung fehlgeschlagen: %2").arg(number, InOptionTerms(why));
}
QString PasswordPrompt(const QString& user, const QString& machine, const QString& number) {
    if (!machine.isEmpty())
        return user.isEmpty() ? QStringLiteral("Passwort für %1: ").arg(machine)
                              : QStringLiteral("Passwort für %1@%2: ").arg(user, machine);
    return user.isEmpty() ? QStringLiteral("Passwort für Station %1: ").arg(number)
                          : QStringLiteral("Passwort für %1 an Station %2: ").arg(user, number);
}
// An empty path drops its part: ("0815-4711", "", "x") gives "Station 0815-4711: x", and the path
// C:\TOOLS gives "Station 0815-4711: C:\TOOLS: x".
QString OnStation(const QString& number, const QString& path, const QString& why) {
    return path.isEmpty() ? QStringLiteral("Station %1: %2").arg(number, why)
                          : QStringLiteral("Station %1: %2: %3").arg(number, path, why);
}
QString IsAFolder(const QString& number, const QString& path) {
    return OnStation(number, path, QStringLiteral("ist ein Ordner (mit get -r holen)"));
}
QString NoFileName(const QString& path) {
    return QStringLiteral("%1 nennt keine Datei.").arg(path);
}
QString UnsafeName(const QString& number, const QString& path) {
    return OnStation(number, path,
                     QStringLiteral("dieser Name taugt nicht für eine Datei hier; ausgelassen"));
}
QString NothingMatches(const QString& number, const QString& pattern) {
    return OnStation(number, pattern, QStringLiteral("kein Eintrag passt auf dieses Muster"));
}
QString EntriesSkipped(const QString& number, const QString& path) {
    return OnStation(number, path,
                     QStringLiteral("nicht alles geholt, Einträge ausgelassen (siehe oben)"));
}
QString LeftOutByStation(const QString& number, const QString& path, const QString& reason) {
    return OnStation(number, path, QStringLiteral("von der Station ausgelassen: %1").arg(reason));
}
// The German locale groups thousands with dots, so a count of 12345 is written as "12.345".
QString MoreLeftOutByStation(const QString& number, const QString& folder, qint64 count) {
    return OnStation(number, folder,
                     QStringLiteral("%1 weitere Einträge von der Station ausgelassen")
                         .arg(QLocale(QLocale::German).toString(count)));
}
// The path is cut by StartOf, because a name over the limit can be very long. `most` is printed
// without grouping, unlike the number in LocalPathTooLong.
QString NameTooLong(const QString& number, const QString& path, int most) {
    return OnStation(number, StartOf(path),
                     QStringLiteral("Name länger als %1 Bytes, die ein Name hier haben kann; ausgelassen")
                         .arg(most));
}
// This path is cut with StartOf too, and the number is grouped, so 4096 becomes "4.096".
QString LocalPathTooLong(const QString& number, const QString& path, int most) {
    return OnStation(number, StartOf(path),
                     QStringLiteral("der Pfad hier hätte %1 Bytes oder mehr; ausgelassen")
                         .arg(QLocale(QLocale::German).toString(most)));
}
// Here the path is shown whole; only the bound is grouped.
QString TreeTooLarge(const QString& number, const QString& path, qint64 most) {
    return OnStation(number, path,
                     QStringLiteral("mehr als %1 Einträge; get -r holt höchstens so viele auf einmal "
                                    "(einzelne Unterordner holen)")
                         .arg(QLocale(QLocale::German).toString(most)));
}
// This text carries no station prefix, because the path is local.
QString NotAllSent(const QString& path) {
    return QStringLiteral("%1: nicht alles gebracht, Einträge ausgelassen (siehe oben)").arg(path);
}
// size counts UTF-16 code units. Text of up to 200 units comes back as it is, while longer text
// keeps its first 200 and gains "…", so a 300-unit name becomes 201 units.
QString StartOf(const QString& text) {
    constexpr qsizetype Shown = 200;
    return text.size() <= Shown ? text : text.left(Shown) + QStringLiteral("…");
}
QString Interrupted() { return QStringLiteral("Abgebrochen."); }
QString NoEnd() { return QStringLiteral("Der Auftrag endete ohne Meldung."); }

QString LocalFolderRefused(const QString& path, const QString& why) {
    return QStringLiteral("Lokaler Ordner %1: %2").arg(path, why);
}
QString NoLocalFolder(const QString& path) {
    return QStringLiteral("Lokaler Ordner %1: nicht gefunden").arg(path);
}
// A value not listed below keeps its number in the default text, so an unlisted value n still
// reads "Systemfehler n".
QString SystemError(int error) {
    // The words the server uses for its local side, where it has them.
    switch (error) {
        // EACCES and EPERM read the same, since the user can act on either one the same way.
        case EACCES:
        case EPERM: return QStringLiteral("keine Berechtigung");
        case EROFS: return QStringLiteral("schreibgeschütztes Dateisystem");
        case ENOSPC:
        // A full quota is reported just like a full disk.
        case EDQUOT: return QStringLiteral("Datenträger voll");
        case ENOENT: return QStringLiteral("nicht gefunden");
        case EISDIR: return QStringLiteral("ist ein Ordner");
        // This shares NotAFolder's text, so the same fact reads the same wherever it is reported.
        case ENOTDIR: return NotAFolder();
        case ENAMETOOLONG: return QStringLiteral("Name zu lang");
        case EEXIST: return QStringLiteral("ist schon vorhanden");
        case ENOTEMPTY: return QStringLiteral("der Ordner ist nicht leer");
        case EXDEV: return QStringLiteral("liegt auf einem anderen Dateisystem");
        case EBUSY: return QStringLiteral("wird gerade benutzt");
        case ELOOP: return QStringLiteral("zu viele symbolische Verknüpfungen");
        case EIO: return QStringLiteral("Ein-/Ausgabefehler");
        // The per-process and the system-wide limit share one text.
        case EMFILE:
        case ENFILE: return QStringLiteral("zu viele offene Dateien");
        case ENOMEM: return QStringLiteral("kein Speicher frei");
        default: return QStringLiteral("Systemfehler %1").arg(error);
    }
}
QString NotAFolder() { return QStringLiteral("ist kein Ordner"); }
// Example: ("/tmp/x", SystemError(EEXIST)) gives "/tmp/x: ist schon vorhanden", the form that
// Make's exhausted loop produces.
QString LocalFileFailed(const QString& path, const QString& why) {
    return QStringLiteral("%1: %2").arg(path, why);
}
QString TimeNotKept(const QString& path, const QString& why) {
    return QStringLiteral("%1: Änderungszeit nicht gesetzt: %2").arg(path, why);
}
// The folder part ends with a full stop, so the download's own message follows as a separate
// sentence.
QString DiskFull(const QString& folder, const QString& message) {
    return QStringLiteral("Datenträger voll im lokalen Ordner %1. %2").arg(folder, message);
}
QString IsALink() { return QStringLiteral("ist eine symbolische Verknüpfung"); }
QString IsALocalFolder(const QString& path) {
    return QStringLiteral("%1: ist ein Ordner (mit put -r bringen)").arg(path);
}
QString NothingMatchesHere(const QString& pattern) {
    return QStringLiteral("%1: kein Eintrag passt auf dieses Muster").arg(pattern);
}
QString LeftOutHere(const QString& path, const QString& reason) {
    return QStringLiteral("%1: ausgelassen: %2").arg(path, reason);
}
// This uses the same grouping as MoreLeftOutByStation, but without the station prefix.
QString MoreLeftOutHere(const QString& folder, qint64 count) {
    return QStringLiteral("%1: %2 weitere Einträge ausgelassen")
        .arg(folder, QLocale(QLocale::German).toString(count));
}

QString PhoneBookUnreadable(const QString& folder, const QString& why) {
    return QStringLiteral("Das Telefonbuch %1 ist nicht lesbar: %2").arg(folder, why);
}
QString StationPassedOver(const QString& folder, const QString& why) {
    return QStringLiteral("Die Station im Ordner %1 wird übergangen: %2").arg(folder, why);
}
// This text and the station.ini texts below are lower-case fragments for the `why` of
// StationPassedOver.
QString StationFolderIsALink() {
    return QStringLiteral("der Ordner ist eine symbolische Verknüpfung, der der Server nicht folgt");
}
QString StationFileNotRegular() { return QStringLiteral("station.ini ist keine gewöhnliche Datei"); }
QString StationFileUnreadable(const QString& why) {
    return QStringLiteral("station.ini ist nicht lesbar: %1").arg(why);
}
// The bound is grouped, so 1000 reads "1.000 Bytes".
QString StationFileTooLarge(qint64 most) {
    return QStringLiteral("station.ini ist größer als %1 Bytes").arg(QLocale(QLocale::German).toString(most));
}
QString StationWithoutNumber() { return QStringLiteral("station.ini nennt keine Nummer (Number=)"); }
// Example: ("0815-4711", "/srv/a") gives "die Nummer 0815-4711 wählt schon die Station im Ordner
// /srv/a".
QString NumberTakenBy(const QString& number, const QString& folder) {
    return QStringLiteral("die Nummer %1 wählt schon die Station im Ordner %2").arg(number, folder);
}

QString BatchFileUnreadable(const QString& path, const QString& why) {
    return QStringLiteral("Die Befehlsdatei %1 ist nicht lesbar: %2").arg(path, why);
}
// Stands in the place of a file name in AtLine when -b - reads standard input.
QString StandardInput() { return QStringLiteral("(Standardeingabe)"); }
// The chained arg fills the lowest remaining marker each time, so ("(Standardeingabe)", 7, "x")
// gives "(Standardeingabe):7: x".
QString AtLine(const QString& file, int line, const QString& message) {
    return QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(message);
}
QString UnknownBatchCommand(const QString& command) {
    // The commands listed match the list in Help's -b text, so the two are changed together.
    return QStringLiteral("Unbekannter Befehl: %1 (cd, lcd, ls, get, put, pwd, lpwd, bye)").arg(command);
}
QString BatchCommandOperands(const QString& command) {
    return QStringLiteral("%1: falsche Zahl von Angaben").arg(command);
}
QString UnclosedQuote() { return QStringLiteral("Ein Anführungszeichen ist nicht geschlossen."); }
// The bound is grouped in German style, so 1000 gives "1.000", and the text also tells the user
// that the rest of the file was not read.
QString LineTooLong(qint64 bound) {
    return QStringLiteral("Die Zeile ist länger als %1 Bytes; der Rest der Datei wird nicht gelesen.")
        .arg(QLocale(QLocale::German).toString(bound));
}

}  // namespace cli::Texts
