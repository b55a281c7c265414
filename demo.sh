#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the demo, the stand-in server and the
# control component into build/ and starts the demo.
#
#   ./demo.sh      or  ./demo.sh 1   ZarnikDemo  (the transfer control linked in)
#   ./demo.sh 2                      ZarnikDemo2 (the control as a component)
#
# Makes sure a session bus runs (starting a private one, stopped again at exit,
# when none is reachable) and registers the stand-in server for bus activation.
# Without a display (no DISPLAY or WAYLAND_DISPLAY) the demo runs unattended and
# offscreen: it presses Start itself, prints the log and the path of a picture of
# its window, and ends with the demo's exit code (see its --help). The stand-in
# server ends with the demo (it holds no object then), or at the latest when a
# private bus goes away. The registration stays; the script says how to remove it.
set -euo pipefail
cd "$(dirname "$0")"

case "${1:-1}" in
  1) program=build/bin/ZarnikDemo ;;
  2) program=build/bin/ZarnikDemo2 ;;
  *) echo "usage: $0 [1|2]   (1: ZarnikDemo, the default; 2: ZarnikDemo2)" >&2; exit 2 ;;
esac

./scripts/install-deps.sh
cmake --preset default -G Ninja >/dev/null
# Only what the demo runs: both demos, the stand-in server and the component.
cmake --build build --parallel "$(nproc)" \
  --target ZarnikDemo ZarnikDemo2 zarnikdata-server zarnik_data_component
if [ ! -x "$program" ]; then
  echo "$program was not built." >&2
  exit 1
fi

# --- session bus ---------------------------------------------------------------
# The bus looks for activatable services where --regserver puts them; spelling
# the folder out keeps both agreeing even when HOME is not the passwd home.
export XDG_DATA_HOME="${XDG_DATA_HOME:-$HOME/.local/share}"
private_bus_pid=""
registered=""
at_exit() {
  if [ -n "$private_bus_pid" ]; then
    kill "$private_bus_pid" 2>/dev/null || true
  fi
  if [ -n "$registered" ]; then
    echo
    echo "Note: the stand-in server stays registered for bus activation, pointing into this"
    echo "build tree ($PWD/build/bin/zarnikdata-server), in $XDG_DATA_HOME/dbus-1/services."
    echo "To remove that registration: build/bin/zarnikdata-server --unregserver"
  fi
}
trap at_exit EXIT

bus_reachable() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] &&
    dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply \
      /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1
}

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
fi
if ! bus_reachable; then
  bus_output=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus_output")
  private_bus_pid=$(sed -n 2p <<<"$bus_output")
  echo "Started a private session bus (pid $private_bus_pid); it stops when the demo ends."
fi

# --- the stand-in server, started by the bus when the demo first needs it -----
build/bin/zarnikdata-server --regserver
registered=yes

# --- the demo -----------------------------------------------------------------
status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running $(basename "$program") unattended and offscreen."
  output=$(mktemp)
  QT_QPA_PLATFORM=offscreen "$program" --unattended \
    --screenshot "$PWD/build/$(basename "$program").png" | tee "$output" || status=${PIPESTATUS[0]}
  # Where the download went: the local folder the run reported, once it got to the end.
  folder=$(sed -n 's/^>  Aktuelles lokales Verzeichnis ist //p' "$output" | tail -n 1 | tr -d '\r')
  if [ "$status" -eq 0 ] && [ -n "$folder" ]; then
    echo "The downloaded file ZARSCR32.EXE is in: $folder"
  fi
  rm -f "$output"
else
  "$program" || status=$?
fi
exit "$status"
