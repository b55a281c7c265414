// What zarnik writes on stdout and stderr. A station's names reach both, and on a
// terminal some characters would act rather than show: C0 and C1 control
// characters (U+009B starts an escape sequence as ESC [ does) and the
// bidirectional formatting characters (U+202E turns the rest of a line around).
// On a terminal each of them is shown as \u and four hex digits (\u009b); off a
// terminal (a pipe, a file) everything goes out unchanged, so that a script reads
// the names as the station has them.
#pragma once

#include <QString>
#include <cstdio>

namespace cli::Output {

// `text` with every such character escaped, whatever the stream.
QString Escaped(const QString& text);
// `line` and a line break on `stream` (stdout or stderr), escaped when the stream
// is a terminal. Standard output is buffered: a caller flushes it where a reader
// should see what has come so far.
void Line(std::FILE* stream, const QString& line);
// "zarnik: " and `message` on stderr.
void Complain(const QString& message);

}  // namespace cli::Output
