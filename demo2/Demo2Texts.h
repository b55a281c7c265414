// ZarnikDemo2's own texts, in one place. Texts that the component or the server
// supply are shown as received and never come from here.
#pragma once

namespace Demo2Texts {

inline constexpr char WindowCaption[] = "Zarnik Demo";
inline constexpr char ProgramTitle[] = "ZarnikDemo";  // title of the message boxes
inline constexpr char StartCaption[] = "Start";
inline constexpr char CancelCaption[] = "Abbrechen";

inline constexpr char ServerRunning[] = "Zarnik!data läuft schon.";
inline constexpr char NotInstalled[] =
    "Zarnik!data ab Version 2.02 Revision 1.26 ist auf diesem PC nicht (korrekt) installiert.";

// The stop signal.
inline constexpr int AbortNumber = 2010;
inline constexpr char AbortDescription[] = "BenutzerAbbruch";
inline constexpr char AbortLine[] = "Abbruch";
inline constexpr char UnknownError[] = "Unbekannter Fehler aufgetreten.";
inline constexpr char ComponentCallFailed[] = "Aufruf der Komponente fehlgeschlagen.";
// Why a run could not create its component (never shown; "%1": the class identifier).
inline constexpr char NoClassFactory[] = "Komponente %1 bietet keine Klassenfabrik";
inline constexpr char ComponentNotCreated[] = "Komponente %1 nicht erzeugt";

// The script's fixed inputs.
inline constexpr char DemoNumber[] = "0815-4711";
inline constexpr char LocalFolder[] = "C:\\";
inline constexpr char RemoteFolder[] = "TOOLS\\ZDATASCR";
inline constexpr char FileToDownload[] = "ZARSCR32.EXE";
inline constexpr int ConnectOptions = 5;

// The script's lines; "+" in a comment marks a value appended.
inline constexpr char FindLocalDrives[] = "Ermittle lokal verfügbare Laufwerke...";
inline constexpr char DrivesAre[] = "Verfügbare Laufwerke: ";                       // + drives
inline constexpr char ChangeLocal[] = "Wechsle lokal in Verzeichnis C:\\...";
inline constexpr char FindLocalDirectory[] = "Ermittle aktuelles lokales Verzeichnis";
inline constexpr char LocalDirectoryIs[] = "Aktuelles lokales Verzeichnis ist ";     // + directory
inline constexpr char ReadDirectoryOf[] = "Lese Verzeichnisinhalt von ";             // + directory
inline constexpr char Dial[] = "Wähle Nr. ";                                          // + number
inline constexpr char ConnectedWith[] = "Verbunden mit ";                             // + name
inline constexpr char FindRemoteDrives[] = "Ermittle verfügbare Laufwerke auf Server...";
inline constexpr char FindLongNames[] = "Ermittle Verfügbarkeit von langen Dateinamen...";
inline constexpr char LongNamesYes[] = "Lange Dateinamen werden unterstützt.";
inline constexpr char LongNamesNo[] = "Lange Dateinamen werden nicht unterstützt.";
inline constexpr char FindRemoteDirectory[] = "Ermittle aktuelles Verzeichnis auf Server";
inline constexpr char RemoteDirectoryIs[] = "Aktuelles Verzeichnis auf Server ist ";  // + directory
inline constexpr char ReadRemote[] = "Lese Verzeichnisinhalt auf Server...";
inline constexpr char ChangeRemote[] = "Wechsle in Verzeichnis ";                     // + folder
inline constexpr char DownloadFile[] = "Downloade Datei ";                            // + file + DownloadNote
inline constexpr char DownloadNote[] = " (Dauert > 1 Min)";
inline constexpr char Hangup[] = "Beende Verbindung...";
inline constexpr char Finished[] = "Fertig!";

// The log's own marks.
inline constexpr char StatusPrefix[] = ">  ";
inline constexpr char ErrorPrefix[] = "!! ";
inline constexpr char LineEnd[] = "\r\n";
inline constexpr char DirMark[] = "<DIR>";
inline constexpr char ListingFace[] = "courier";
inline constexpr char NormalFace[] = "MS Sans Serif";

}  // namespace Demo2Texts
