// A last name with `*` or `?` names every entry of its folder it matches, as
// sftp's get and put take it: matched as fnmatch does, `*` and `?` passing over
// no leading dot.
#pragma once

#include <fnmatch.h>

#include <QString>

namespace cli::Pattern {

inline bool IsPattern(const QString& name) {
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

inline bool Matches(const QString& pattern, const QString& name) {
    return ::fnmatch(pattern.toUtf8().constData(), name.toUtf8().constData(), FNM_PERIOD) == 0;
}

}  // namespace cli::Pattern
