// The byte stream an SftpClient speaks over: an SSH channel running the
// "sftp" subsystem (SftpChannelTransport), or a pair of file descriptors to a
// server process or a test's scripted server (SftpFdTransport).
//
// Nothing here waits except wait(): the client writes what the line takes and
// keeps the rest, and reads what has come, so it can take answers while its
// requests are still going out; a line that takes no more requests until its
// answers are read never stalls it.
#pragma once

#include <QString>

class SftpTransport {
public:
    virtual ~SftpTransport() = default;

    // Writes what the line takes now of `size` bytes: how many (0: none now), or
    // -1 once the line is gone (failure() says why).
    virtual qint64 writeSome(const char* data, qint64 size) = 0;
    // Reads what has come, up to `capacity` bytes: how many (0: nothing now), or -1
    // once the line is gone or the other side has ended it (failure() says why).
    virtual qint64 readSome(char* buffer, qint64 capacity) = 0;
    // Waits up to `timeoutMs` until something has come or the line ends (with
    // `toWrite` also until more can be written). False when the line is gone.
    virtual bool wait(int timeoutMs, bool toWrite) = 0;
    // Why the line is gone, in German, as the cause in a sentence
    // ("die Gegenstelle hat den SFTP-Kanal geschlossen").
    virtual QString failure() const = 0;
};
