// A station's paths as DOS spells them: `C:\TOOLS\X.EXE`, `TOOLS\X.EXE`,
// `\X.EXE`, `C:X.EXE`, `X.EXE`.
#pragma once

#include <QString>

namespace cli::RemotePath {

// The folder part (empty: the current folder) and the last name of `path`.
QString FolderOf(const QString& path);
QString NameOf(const QString& path);
// `name` within the folder `folder` (an absolute path such as `C:\` or `C:\TOOLS`).
QString Join(const QString& folder, const QString& name);
// The last name of an absolute folder; a drive's root gives its letter.
QString LastName(const QString& folder);
// Whether a listed name may become a local one: no "/", not "." or "..", not empty.
bool IsSafeLocalName(const QString& name);

}  // namespace cli::RemotePath
