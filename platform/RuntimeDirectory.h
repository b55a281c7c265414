// The user's runtime folder (XDG_RUNTIME_DIR) for a program started outside a
// desktop session, where nobody has set it.
//
// Qt falls back to <temp>/runtime-<user> by itself, but prints a warning on every
// start. EnsureRuntimeDirectory does the same as Qt's fallback before Qt looks:
// call it first thing in main(), before the application object exists.
#pragma once

#include <QString>

namespace platform {

// When XDG_RUNTIME_DIR is unset or empty: uses <temp>/runtime-<user name>,
// creating it with mode 0700 when missing and narrowing it to 0700 when it is
// the user's own, and sets XDG_RUNTIME_DIR to it. A folder that is not the user's
// own (or not a folder) is left alone and the variable stays unset, so Qt says
// why. Returns the folder in use, empty when there is none.
QString EnsureRuntimeDirectory();

}  // namespace platform
