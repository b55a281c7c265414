// What the stand-in tests share: a copy of the demo station that tests may
// change (Move removes files; symlinks out of it are added), a folder outside
// it, and the way to the built server.
#pragma once

#include <QString>

namespace standin_test {

// Sets the copy up; called once by main before the bus starts.
bool PrepareStations(QString* error);

QString StationsFolder();     // holds demo/ (the copy)
QString DemoStation();        // StationsFolder() + "/demo"
QString OutsideFolder();      // beside the stations, holds GEHEIM.TXT
QString ServerProgram();      // the built zarnikdata-server
QString DemoNumber();         // "0815-4711"

// The links the copy holds: C:\TOOLS\AUSSEN to OutsideFolder(), the file
// C:\TOOLS\GEHEIM.TXT to the one outside, and C:\TOOLS\INNEN to C:\TOOLS\ZDATASCR.

}  // namespace standin_test
