// Every text the server sends to its clients, in one place: the texts of the
// known (class 4) failures (from the table it shares with the control,
// ZarnikDataFailureTexts.h), the texts of the server's own (class 3) details
// that clients ask for through GetInfo 0x600, and the questions.
#pragma once

#include <cstdint>

#include <QLocale>
#include <QString>

namespace ServerTexts {

// The server's own failure details. A request refused with class 3 names one of
// them; the client then asks GetInfo 0x600 for its text.
namespace Detail {
inline constexpr uint16_t NotConnected = 1;      // the request needs a connection
inline constexpr uint16_t AlreadyConnected = 2;  // Connect while connected
inline constexpr uint16_t NothingToAbort = 3;    // Abort while no request runs
}  // namespace Detail

// Text of a class-3 detail; empty when the server has no such detail.
QString DetailText(uint16_t detail);

// Text of a whole class-4 code (0x40000 plus the detail), sent in VParam with
// a failed completion. Details without a text of their own get the general one.
QString FailureText(int32_t code);

// The questions (messages 263 and 264); the client agrees by answering 4.
QString OverwriteQuestion(const QString& fileName);
QString DeleteOriginalQuestion(const QString& fileName);

// The locale of the server's German texts and window, whatever the process's
// own: numbers grouped as "16.777.216", sizes as "1,5 MB".
QLocale TextLocale();
// A number as those texts write it ("16.777.216").
QString Number(qint64 value);
// The same for sizes beyond qint64 (a station may announce up to 2^64 - 1 bytes).
QString UnsignedNumber(quint64 value);

// A text as the journal quotes it: long ones cut, so that a hostile client's
// megabytes never reach the window.
QString Quoted(const QString& text);

}  // namespace ServerTexts
