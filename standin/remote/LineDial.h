// Dialling a machine on the line's thread: TCP, the SSH handshake, the host
// key, the login (agent, keys, then the password) and the SFTP start, each
// drive's folder found. Never asks for a passphrase (KeyFile.h).
#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

#include "remote/RemoteLine.h"

// Dials for the request `serial`; `done` gets 0 and a text for the journal (drives
// whose folder the machine lacks), or the code and its text. `secret` is wiped.
void DialOnLine(const std::shared_ptr<RemoteLine::Shared>& shared, quint64 serial, const QString& login,
                QByteArray& secret, const RemoteLine::Done& done);
