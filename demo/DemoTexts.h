// The German texts of ZarnikDemo, in one place. "%1" marks where a value is
// inserted unchanged.
#pragma once

namespace DemoTexts {

// Window and buttons.
inline constexpr char Caption[] = "TZarnikDataControl Demo-Applikation";
// Set on btnStart and btnAbort in the window's constructor. The captions stay the same during a
// run; only the buttons' enabled state changes.
inline constexpr char StartCaption[] = "Start";
inline constexpr char AbortCaption[] = "Abbruch";

// Message boxes of the run frame.
inline constexpr char ErrorBoxTitle[] = "Fehler";
// Shown in a box when a run finds the server already running, and also kept as that run's failure
// text.
inline constexpr char ServerAlreadyRunning[] = "Zarnik!data läuft schon.";
// Shown when creating the control fails for any reason other than a server that does not answer.
// The kept failure text adds the cause after a blank.
inline constexpr char ServerNotInstalled[] =
    "Zarnik!data ab Version 2.02 Revision 1.26 ist auf diesem PC nicht (korrekt) installiert.";

// Log lines.
inline constexpr char StatusPrefix[] = ">  ";
inline constexpr char ErrorPrefix[] = "!! ";
// Opens and closes each directory listing in the log.
inline constexpr char FrameLine[] = "------------------------------------------------------------";
inline constexpr char DirMark[] = "<DIR>";
// Logged as an error line and kept as the failure text when the user aborts a run.
inline constexpr char Aborted[] = "Abbruch";
// Used when the control reports an error with an empty text, and when a run ends with an exception
// of no known type.
inline constexpr char UnknownError[] = "Unbekannter Fehler aufgetreten.";
// The faces of the window and the log: listings in the fixed-pitch one.
inline constexpr char NormalFace[] = "MS Sans Serif";
// Set as the log's face at the start of a listing so the padded columns line up; NormalFace
// returns at the listing's end.
inline constexpr char ListingFace[] = "courier";

// The script's status lines.
inline constexpr char FindLocalDrives[] = "Ermittle lokal verfügbare Laufwerke...";
// Filled with the drive list from GetLocalDrives or GetRemoteDrives, exactly as returned.
inline constexpr char AvailableDrives[] = "Verfügbare Laufwerke: %1";
inline constexpr char ChangeLocalDir[] = "Wechsle lokal in Verzeichnis %1...";
inline constexpr char FindLocalDir[] = "Ermittle aktuelles lokales Verzeichnis";
inline constexpr char CurrentLocalDir[] = "Aktuelles lokales Verzeichnis ist %1";
inline constexpr char ReadDirOf[] = "Lese Verzeichnisinhalt von %1...";
// Filled with DemoNumber, the number the script dials.
inline constexpr char Dialling[] = "Wähle Nr. %1...";
inline constexpr char ConnectedWith[] = "Verbunden mit %1";
inline constexpr char FindRemoteDrives[] = "Ermittle verfügbare Laufwerke auf Server...";
inline constexpr char FindLongNames[] = "Ermittle Verfügbarkeit von langen Dateinamen...";
inline constexpr char LongNamesSupported[] = "Lange Dateinamen werden unterstützt.";
inline constexpr char LongNamesNotSupported[] = "Lange Dateinamen werden nicht unterstützt.";
inline constexpr char FindRemoteDir[] = "Ermittle aktuelles Verzeichnis auf Server";
inline constexpr char CurrentRemoteDir[] = "Aktuelles Verzeichnis auf Server ist %1";
inline constexpr char ReadRemoteDir[] = "Lese Verzeichnisinhalt auf Server...";
inline constexpr char ChangeRemoteDir[] = "Wechsle in Verzeichnis %1...";
inline constexpr char Downloading[] = "Downloade Datei %1...";
inline constexpr char Disconnecting[] = "Beende Verbindung...";
inline constexpr char Done[] = "Fertig!";

// The script's fixed inputs.
inline constexpr char DemoNumber[] = "0815-4711";
// The doubled backslash is a C++ escape; the string holds a single backslash.
inline constexpr char RemoteDemoDirectory[] = "TOOLS\\ZDATASCR";
inline constexpr char DemoFile[] = "ZARSCR32.EXE";

}  // namespace DemoTexts
