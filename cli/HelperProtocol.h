// The lines that `zarnik` and its helper processes (ParallelDownloads, Helper)
// exchange over the helper's stdin and stdout, one message a line, its fields
// separated by blanks and percent-encoded (UTF-8), so that no name or text can
// break a line apart:
//
//   to the helper:    L PASSWORD                  the login's password (first line)
//                     G MOVE SIZE REMOTE LOCAL NAME
//                                                 fetch NAME from the station's folder
//                                                 REMOTE into the local folder LOCAL
//                     (end of input)              hang up and end
//   from the helper:  C                           connected
//                     P DONE TOTAL                the download's progress
//                     D                           the file has arrived
//                     F EXITCODE MESSAGE          the login or the file failed
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace cli::helper {

inline QByteArray Field(const QString& text) { return text.toUtf8().toPercentEncoding(); }
inline QString Text(const QByteArray& field) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

// A line of `fields` with its line break.
inline QByteArray Line(const QList<QByteArray>& fields) { return fields.join(' ') + '\n'; }

// The fields of a line (without its line break).
inline QList<QByteArray> Fields(const QByteArray& line) { return line.split(' '); }

}  // namespace cli::helper
