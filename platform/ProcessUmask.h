// This process's umask, for the permissions of files made on its behalf.
#pragma once

#include <sys/types.h>

namespace platform {

// Read without changing it (umask() would change it, for a moment, for every
// thread): Linux tells it in /proc/self/status; only where that cannot be read
// is it set and put back.
mode_t ProcessUmask();

}  // namespace platform
