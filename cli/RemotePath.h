// A station's paths as its machine spells them. DOS: `C:\TOOLS\X.EXE`, `TOOLS\X.EXE`,
// `\X.EXE`, `C:X.EXE`, `X.EXE`. A machine of its own notation: `/var/log/syslog`,
// where `\` and `:` are plain name characters. A relative path follows the notation
// of the current folder, given as `current` where it may matter.
#pragma once

#include <QString>

namespace cli::RemotePath {

// Whether `path` (relative: within `current`) is in `/` notation.
bool Slashed(const QString& path, const QString& current = QString());
// Whether `path` names its folder from a root (`\X`, `C:\X`, `/x`).
bool IsAbsolute(const QString& path);
// The folder part (empty: the current folder) and the last name of `path`.
QString FolderOf(const QString& path, const QString& current = QString());
QString NameOf(const QString& path, const QString& current = QString());
// `name` within the folder `folder` (an absolute path such as `C:\`, `C:\TOOLS` or `/var`).
QString Join(const QString& folder, const QString& name);
// The last name of an absolute folder; a drive's root gives its letter, `/` nothing.
QString LastName(const QString& folder);
// Whether a listed name may become a local one: no "/", not "." or "..", not empty.
bool IsSafeLocalName(const QString& name);

}  // namespace cli::RemotePath
