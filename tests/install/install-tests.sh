#!/usr/bin/env bash
# The installed build as other programs see it. Run by ctest (label "install"):
#
#   install-tests.sh prefix     SOURCE BUILD   install into a temporary prefix; build
#                                              examples/fetch against that prefix alone
#                                              (CMake package) and with pkg-config;
#                                              compile each installed header alone; run
#                                              the example against the installed server
#                                              started through the installed .service
#                                              file; move the prefix and find every
#                                              library again; the installed zarnik, and
#                                              cli/ built against the prefix alone, run
#                                              against that server
#   install-tests.sh subproject SOURCE BUILD   examples/fetch and this tree added to a
#                                              parent project with add_subdirectory,
#                                              without GoogleTest and Google Benchmark
#   install-tests.sh packages   SOURCE BUILD   cpack -G DEB; the packages' contents,
#                                              the library's soname, the -dev package
#
# ZARNIK_TEST_LAUNCHER (optional): a compiler launcher such as ccache for the builds.
set -euo pipefail
mode=$1 source=$(realpath "$2") build=$(realpath "$3")
work=$(mktemp -d /tmp/zarnik-install-test.XXXXXX)
bus_pid=""
cleanup() {
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
launcher=()
[ -n "${ZARNIK_TEST_LAUNCHER:-}" ] && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="$ZARNIK_TEST_LAUNCHER")
station_file="C/TOOLS/ZDATASCR/ZARSCR32.EXE"

# A private session bus whose only service folder is $1; activated servers are instant.
start_bus() {
  cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$1</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  local output
  output=$(ZARNIK_SERVER_INSTANT=1 dbus-daemon --config-file="$work/bus.conf" --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$output")
  bus_pid=$(sed -n 2p <<<"$output")
}

# Runs the example program $1 against the station; the download lands in $work/download.
run_fetch() {
  local program=$1 original=$2
  mkdir -p "$work/download"
  local output
  output=$(cd "$work" && ZARNIK_FETCH_TIMEOUT_S=60 "$program" 0815-4711 'C:\TOOLS\ZDATASCR' ZARSCR32.EXE \
    "$work/download") || fail "$program ended with status $?: $output"
  echo "$output"
  grep -q 'ZARSCR32.EXE' <<<"$output" || fail "the listing names no ZARSCR32.EXE"
  grep -q 'LIESMICH.TXT' <<<"$output" || fail "the listing names no LIESMICH.TXT"
  cmp "$original" "$work/download/ZARSCR32.EXE" || fail "the download differs from the station's file"
  rm -rf "$work/download"
  # A usage line for --help, and the demos' code 2 for a command line it cannot read.
  "$program" --help | grep -q '^Aufruf: zarnikdata-fetch' || fail "$program --help gives no usage line"
  local status=0
  "$program" --hilfe >/dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "$program --hilfe ended with status $status, not 2"
}

case "$mode" in
prefix)
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
  libdir=$(cd "$prefix" && dirname "$(find . -name 'libzarnikdata.so' | head -n 1)")
  libdir=${libdir#./}
  [ -f "$prefix/$libdir/cmake/ZarnikData/ZarnikDataConfig.cmake" ] || fail "no CMake package in $libdir/cmake"

  echo "== examples/fetch against the prefix alone (CMake package)"
  cp -r "$source/examples/fetch" "$work/fetch-src"
  cmake -S "$work/fetch-src" -B "$work/fetch-build" -G Ninja "${launcher[@]}" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
  cmake --build "$work/fetch-build" >/dev/null

  echo "== examples/fetch with pkg-config"
  export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
  # shellcheck disable=SC2046
  c++ -std=c++17 -fPIC "$work/fetch-src/main.cpp" -o "$work/fetch-pkgconfig" \
    $(pkg-config --cflags --libs zarnikdata) -Wl,-rpath,"$prefix/$libdir"

  echo "== the public headers, and nothing of the control's insides"
  installed=$(cd "$prefix/include/ZarnikData" && LC_ALL=C ls | tr '\n' ' ')
  [ "$installed" = "AutomationError.h ZarnikDataControl.h ZarnikDataControlNotifier.h ZarnikDataFileInfo.h ZarnikDataServer.h " ] \
    || fail "installed headers: $installed"

  echo "== each installed header compiles alone, included either way"
  for header in "$prefix"/include/ZarnikData/*.h; do
    name=$(basename "$header")
    # In the documented style, then plainly: both name the same header.
    printf '#include <ZarnikData/%s>\n#include "%s"\n' "$name" "$name" >"$work/header.cpp"
    c++ -std=c++17 -fPIC -Wall -Wextra -Werror -fsyntax-only $(pkg-config --cflags zarnikdata) "$work/header.cpp" \
      || fail "$name does not compile on its own"
    echo "   $name"
  done

  echo "== the example against the installed server, started by bus activation"
  grep -qF "Exec=\"$prefix/bin/zarnikdata-server\"" "$prefix/share/dbus-1/services/ZarnikData.Document.service" \
    || fail "the installed .service file does not name the installed server"
  start_bus "$prefix/share/dbus-1/services"
  original="$prefix/share/zarnikdata-server/stations/demo/$station_file"
  run_fetch "$work/fetch-build/zarnikdata-fetch" "$original"
  run_fetch "$work/fetch-pkgconfig" "$original"

  echo "== zarnik: the installed one, and cli/ built against the prefix alone"
  cmake -S "$source/cli" -B "$work/cli-build" -G Ninja "${launcher[@]}" -DCMAKE_UNITY_BUILD=ON \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
  cmake --build "$work/cli-build" >/dev/null
  for zarnik in "$prefix/bin/zarnik" "$work/cli-build/zarnik"; do
    listing=$("$zarnik" ls 0815-4711 'C:\TOOLS\ZDATASCR') || fail "$zarnik ls ended with status $?"
    grep -q ' ZARSCR32.EXE$' <<<"$listing" || fail "$zarnik ls names no ZARSCR32.EXE: $listing"
    mkdir -p "$work/zarnik-download"
    "$zarnik" get 0815-4711 'C:\TOOLS\ZDATASCR\ZARSCR32.EXE' "$work/zarnik-download" \
      || fail "$zarnik get ended with status $?"
    cmp "$original" "$work/zarnik-download/ZARSCR32.EXE" || fail "$zarnik fetched another file"
    rm -rf "$work/zarnik-download"
    echo "   $zarnik"
  done
  [ -f "$prefix/share/bash-completion/completions/zarnik" ] || fail "no bash completion for zarnik"

  echo "== the prefix moved elsewhere finds every library"
  mv "$prefix" "$work/moved"
  missing=$(find "$work/moved" -type f \( -perm -u+x -o -name '*.so*' \) -exec ldd {} + 2>/dev/null | grep 'not found' || true)
  [ -z "$missing" ] || fail "after the move: $missing"
  ;;

subproject)
  echo "== examples/fetch and this tree in a parent project (add_subdirectory)"
  mkdir -p "$work/parent"
  # As projects add a library: only what the parent's own targets use is built.
  cat >"$work/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(parent LANGUAGES CXX)
add_subdirectory("$source" zarnikdata EXCLUDE_FROM_ALL)
add_subdirectory("$source/examples/fetch" fetch)
if(NOT TARGET ZarnikData::Control)
  message(FATAL_ERROR "no ZarnikData::Control")
endif()
CMAKE
  # A unity build, as this tree's own: each file compiled alone is the fuzzers' build.
  cmake -S "$work/parent" -B "$work/parent-build" -G Ninja "${launcher[@]}" -DCMAKE_UNITY_BUILD=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON --no-warn-unused-cli >/dev/null
  cmake --build "$work/parent-build" >/dev/null
  [ ! -e "$work/parent-build/zarnikdata/tests" ] || fail "the tests were configured in a parent project"
  # Run it against the stand-in server of the build tree.
  start_bus "$build/dbus-services"
  run_fetch "$work/parent-build/fetch/zarnikdata-fetch" "$source/standin/stations/demo/$station_file"
  ;;

packages)
  echo "== cpack -G DEB"
  (cd "$work" && cpack -G DEB -B "$work/debs" --config "$build/CPackConfig.cmake" >/dev/null) \
    || fail "cpack failed"
  deb() { ls "$work/debs/$1"_*.deb 2>/dev/null | head -n 1; }
  for package in libzarnikdata1 libzarnikdata-dev zarnikdata-server zarnikdata-demos zarnik; do
    [ -n "$(deb $package)" ] || fail "no package $package"
    echo "-- $package: $(dpkg-deb -f "$(deb $package)" Depends)"
    dpkg-deb -c "$(deb $package)" | awk '{print "   " $6 $7 $8}'
  done
  contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's|^\./|/|'; }
  expect() {  # package, pattern
    contents "$1" | grep -qE "$2" || fail "$1 holds nothing matching $2"
  }
  expect_not() {
    ! contents "$1" | grep -qE "$2" || fail "$1 holds $2"
  }
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  expect libzarnikdata1 "^/usr/lib/$multiarch/libzarnikdata\\.so\\.1\\.0\\.0\$"
  for package in libzarnikdata1 libzarnikdata-dev zarnikdata-server zarnikdata-demos zarnik; do
    expect $package "^/usr/share/doc/$package/copyright\$"
    expect $package "^/usr/share/doc/$package/changelog\\.gz\$"
  done
  expect_not libzarnikdata1 '\.so$|/include/|/cmake/'
  expect libzarnikdata-dev '^/usr/include/ZarnikData/ZarnikDataControl\.h$'
  expect libzarnikdata-dev '^/usr/lib/.*cmake/ZarnikData/ZarnikDataConfig\.cmake$'
  expect libzarnikdata-dev '^/usr/lib/.*cmake/ZarnikData/ZarnikDataConfigVersion\.cmake$'
  expect libzarnikdata-dev '^/usr/lib/.*cmake/ZarnikData/ZarnikDataTargets\.cmake$'
  expect libzarnikdata-dev '^/usr/lib/.*pkgconfig/zarnikdata\.pc$'
  expect zarnikdata-server '^/usr/bin/zarnikdata-server$'
  expect zarnikdata-server '^/usr/share/dbus-1/services/ZarnikData\.Document\.service$'
  expect zarnikdata-server '^/usr/share/dbus-1/interfaces/ZarnikData\.Document\.xml$'
  expect zarnikdata-server '^/usr/share/zarnikdata-server/stations/demo/station\.ini$'
  expect zarnikdata-demos '^/usr/bin/ZarnikDemo$'
  expect zarnikdata-demos '^/usr/bin/ZarnikDemo2$'
  expect zarnikdata-demos '^/usr/lib/.*zarnik/plugins/.*\.so$'
  expect zarnik '^/usr/bin/zarnik$'
  expect zarnik '^/usr/share/man/man1/zarnik\.1\.gz$'
  expect zarnik '^/usr/share/bash-completion/completions/zarnik$'
  dpkg-deb -f "$(deb zarnik)" Depends | grep -q 'libzarnikdata1 (= ' || fail "zarnik does not depend on libzarnikdata1"

  dpkg-deb -x "$(deb libzarnikdata1)" "$work/runtime"
  dpkg-deb -e "$(deb libzarnikdata1)" "$work/runtime-control"
  library=$(find "$work/runtime" -name 'libzarnikdata.so.1.0.0')
  soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  [ "$soname" = libzarnikdata.so.1 ] || fail "soname is '$soname', not libzarnikdata.so.1"
  [ -L "$(dirname "$library")/libzarnikdata.so.1" ] || fail "no libzarnikdata.so.1 link in the runtime package"
  grep -q '^libzarnikdata 1 libzarnikdata1' "$work/runtime-control/shlibs" || fail "no shlibs entry"
  # ldconfig through its trigger, and no postrm that would keep a removed package in "rc" state.
  grep -qx 'activate-noawait ldconfig' "$work/runtime-control/triggers" || fail "no ldconfig trigger"
  [ ! -e "$work/runtime-control/postrm" ] || fail "the runtime package has a postrm script"
  dpkg-deb -f "$(deb libzarnikdata1)" Depends | grep -q libqt6core6 || fail "libzarnikdata1 does not depend on QtCore"
  dpkg-deb -f "$(deb zarnikdata-server)" Depends | grep -q 'libzarnikdata1 (= ' \
    || fail "zarnikdata-server does not depend on libzarnikdata1"
  dpkg-deb -f "$(deb libzarnikdata-dev)" Depends | grep -q 'libzarnikdata1 (= ' \
    || fail "libzarnikdata-dev does not depend on libzarnikdata1"
  dpkg-deb -x "$(deb zarnikdata-server)" "$work/server"
  grep -qF 'Exec="/usr/bin/zarnikdata-server"' "$work/server/usr/share/dbus-1/services/ZarnikData.Document.service" \
    || fail "the packaged .service file does not name /usr/bin/zarnikdata-server"
  if command -v lintian >/dev/null; then
    echo "== lintian"
    lintian --allow-root --fail-on error,warning "$work"/debs/*.deb || fail "lintian finds fault with the packages"
  else
    echo "== lintian is not installed: the packages' check against Debian's rules is left out"
  fi
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "== passed"
