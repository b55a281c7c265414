#pragma once

namespace test_support {

// How long a test waits for work whose time grows with the machine's load (a
// listing, a download, a server or bus starting, a whole demo run): a guard that
// only a hang reaches, never a bound on the work itself. A sanitizer build under
// the suite's own load runs many times slower than a quiet release build. Where a
// bound is what a test is about, the test states its own.
inline constexpr int kHangGuardMs = 5 * 60 * 1000;

}  // namespace test_support
