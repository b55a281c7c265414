// What the text of a refused login (0x40023) says about the machine, read so
// that a person is asked for a password only where one can help, and asked as
// `ssh` asks. The stand-in server writes it for a station reached over SSH as
//
//   "…: [NOTE; …; ]die Gegenstelle HOST hat die Anmeldung als „LOGIN“ abgelehnt
//    (Anmeldeverfahren: M1,M2)[. …]"
//
// with the methods the machine offers as OpenSSH names them, and notes on the
// keys it could not use. A text of any other form says nothing of this, and a
// password is then asked for as before.
#pragma once

#include <QString>
#include <QStringList>

namespace cli {

struct LoginRefusal {
    QString login;        // the login refused; empty when not said
    QString machine;      // the host as ssh names it in its prompt (no port); empty when not said
    QStringList methods;  // empty when not said
    QString notes;        // why keys were not used ("der Schlüssel … ist geschützt …")

    // Whether the machine takes a password ("password", "keyboard-interactive"), or did not say.
    bool TakesPassword() const;

    static LoginRefusal Read(const QString& text);
};

}  // namespace cli
