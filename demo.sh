#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the demo, the stand-in server and the
# control component into build/ and starts the demo.
#
#   ./demo.sh      or  ./demo.sh 1   ZarnikDemo  (the transfer control linked in)
#   ./demo.sh 2                      ZarnikDemo2 (the control as a component)
#
# The demo runs on a session bus of its own, started here and stopped at exit,
# which starts the stand-in server of build/ when the demo first needs it. So
# nothing is registered with the user's own bus, and nothing is written under the
# home folder but what the demo downloads.
# Without a display (no DISPLAY or WAYLAND_DISPLAY) the demo runs unattended and
# offscreen: it presses Start itself, prints the log and the path of a picture of
# its window, and ends with the demo's exit code (see its --help).
set -euo pipefail
cd "$(dirname "$0")"

case "${1:-1}" in
  1) program=build/bin/ZarnikDemo ;;
  2) program=build/bin/ZarnikDemo2 ;;
  *) echo "Aufruf: $0 [1|2]   (1: ZarnikDemo, die Vorgabe; 2: ZarnikDemo2)" >&2; exit 2 ;;
esac

./scripts/install-deps.sh demo
cmake --preset default -G Ninja >/dev/null
# Only what the demo runs: both demos, the stand-in server and the component.
cmake --build build --parallel "$(nproc)" \
  --target ZarnikDemo ZarnikDemo2 zarnikdata-server zarnik_data_component
if [ ! -x "$program" ]; then
  echo "$program wurde nicht gebaut." >&2
  exit 1
fi

# --- a session bus of the demo's own ---------------------------------------------
# Its only service folder is the build tree's, which names build/bin/zarnikdata-server.
bus_dir=$(mktemp -d /tmp/zarnik-demo-bus.XXXXXX)
bus_pid=""
at_exit() {
  [ -z "$bus_pid" ] || kill "$bus_pid" 2>/dev/null || true
  rm -rf "$bus_dir"
}
trap at_exit EXIT
cat >"$bus_dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$bus_dir</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$PWD/build/dbus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
# What the demo and the server keep for themselves (the callback's type library)
# lives with the bus and goes with it. The download stays where the demo's script
# puts it: the home folder, or the server's drive C: where the user has it.
export ZARNIK_SERVER_DRIVE_C="${ZARNIK_SERVER_DRIVE_C:-${XDG_DATA_HOME:-$HOME/.local/share}/zarnikdata/drive_c}"
export XDG_DATA_HOME="$bus_dir/data"
mkdir -p "$XDG_DATA_HOME"
bus_output=$(dbus-daemon --config-file="$bus_dir/bus.conf" --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus_output")
bus_pid=$(sed -n 2p <<<"$bus_output")
echo "Die Demo läuft an einem eigenen Sitzungsbus (Prozess $bus_pid), der mit ihr endet."

# --- the demo -----------------------------------------------------------------
status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Kein Bildschirm: $(basename "$program") läuft ohne Benutzer und unsichtbar (offscreen)."
  output=$(mktemp)
  QT_QPA_PLATFORM=offscreen "$program" --unattended \
    --screenshot "$PWD/build/$(basename "$program").png" | tee "$output" || status=${PIPESTATUS[0]}
  # Where the download went: the local folder the run reported, once it got to the end.
  folder=$(sed -n 's/^>  Aktuelles lokales Verzeichnis ist //p' "$output" | tail -n 1 | tr -d '\r')
  if [ "$status" -eq 0 ] && [ -n "$folder" ]; then
    echo "Die geholte Datei ZARSCR32.EXE liegt in: $folder"
  fi
  rm -f "$output"
else
  "$program" || status=$?
fi
exit "$status"
