// Qt's notices about its own display plugins, which tell a person nothing they
// could act on (the offscreen plugin, for one, says on every window that it
// "does not support propagateSizeHints()").
#pragma once

namespace platform {

// Drops those notices and passes every other message on to the handler in
// place before. Call it once, early in main().
void QuietQtNotices();

}  // namespace platform
