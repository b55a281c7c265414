#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demos need, when missing
# (dpkg-dev, file, binutils and lintian: cpack -G DEB and the package tests).
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus dbus-daemon libdbus-1-dev
  fonts-dejavu-core
  clang libclang-rt-14-dev
  dpkg-dev file binutils lintian
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installiere fehlende Debian-Pakete: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  SUDO=(sudo -n)
else
  echo "Diese Debian-Pakete fehlen und lassen sich nicht installieren (weder root noch sudo):" >&2
  echo "  ${missing[*]}" >&2
  echo "Installieren Sie sie mit: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
