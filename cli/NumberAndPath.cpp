/*
 * Splits an argument at its first colon into number and path, unless one of the cases in the
 * header holds.
 */
#include "NumberAndPath.h"

namespace cli {

std::optional<NumberAndPath> SplitNumberAndPath(const QString& argument) {
    if (argument.startsWith(QLatin1String("ssh://"), Qt::CaseInsensitive)) return std::nullopt;
    const qsizetype colon = argument.indexOf(QLatin1Char(':'));
    if (colon <= 0) return std::nullopt;
    const QString number = argument.left(colon);
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char('[')})
        if (number.contains(c)) return std::nullopt;
    const QChar first = number.at(0);
    // Only an ASCII letter counts as a drive letter. Example: "C:\X" stays whole, while "ab:x"
    // gives number "ab" and path "x".
    const bool driveLetter = first.unicode() < 128 && first.isLetter();
    if (number.size() == 1 && driveLetter) return std::nullopt;
    return NumberAndPath{number, argument.mid(colon + 1)};
}

}  // namespace cli
