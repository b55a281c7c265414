// Texts of failures on this machine's file system, as the client reads them in
// a failed completion's VParam: the failure's own text, the path and the reason,
// all in German. "Fehler beim Öffnen der Datei /home/u/x/ZARSCR32.EXE: keine
// Schreibberechtigung". The result code is not changed by any of this.
#pragma once

#include <QString>

namespace LocalFileErrors {

// Whether the failing step read (the station's file) or wrote (the local one);
// a missing permission reads differently.
enum class Access { Read, Write };

// The reason for an errno value, in German.
QString Reason(int error, Access access);

// The whole text: the class-4 code's text, the path, the reason.
QString Text(qint32 code, const QString& path, int error, Access access);

// The same with a reason that is no errno value (a link, the very same file).
QString Text(qint32 code, const QString& path, const QString& reason);

// Reasons of the server's own, for targets it will not replace, and for a
// station's file that is a FIFO, a device or a socket.
QString SymbolicLinkReason();
QString SameFileReason();
QString NotRegularReason();
// A station's file that changed while it was read: `now` bytes at the end, `then` at open.
QString ChangedReason(quint64 now, quint64 then);

}  // namespace LocalFileErrors
