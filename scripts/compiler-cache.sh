# Sourced by the build scripts: builds go through ccache when it is installed, so
# that a later build of the same sources (another clone, a cleaned tree) is quick.
# Sets zarnik_launcher to the CMake arguments that name it.
#
# Every file is compiled with a shared precompiled header, passed with -include;
# ccache caches such files only when told to ignore the macros and timestamps the
# header was built with (the header's contents are still hashed).
zarnik_launcher=()
if command -v ccache >/dev/null; then
  zarnik_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
  # On a miss ccache then runs the compiler alone (taking the included files from
  # its -MD output), not the preprocessor first: a build with an empty cache costs
  # what a build without ccache costs.
  export CCACHE_DEPEND="${CCACHE_DEPEND:-1}"
fi
