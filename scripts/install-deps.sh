#!/usr/bin/env bash
# Installs the Debian packages the build, the demos and the tests need, when missing.
#
#   install-deps.sh demo    what ./demo.sh needs: the build of the default tree
#   install-deps.sh         that and what only the tests and benchmarks need
set -euo pipefail

# Building the default tree (it configures the tests and benchmarks too, so GoogleTest
# and Google Benchmark are needed to configure it) and running the demos.
DEMO_PACKAGES=(
  cmake ninja-build g++ clang lld binutils pkg-config
  qt6-base-dev qt6-base-dev-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus dbus-daemon libdbus-1-dev
  fonts-dejavu-core
  libssh-dev
)
# Only the tests and benchmarks: the sanitizer and fuzzer runtime; cpack -G DEB and the
# package checks (dpkg-dev, file, lintian); an sshd of the tests' own and OpenSSH's
# client as the yardstick; the SFTP fixture server that answers reads short and
# changes files mid-transfer (python3-paramiko, tests/standin/sftp_fixture.py).
TEST_PACKAGES=(
  libclang-rt-14-dev
  dpkg-dev file lintian
  openssh-server openssh-client
  python3-paramiko
)

case "${1:-all}" in
  demo) PACKAGES=("${DEMO_PACKAGES[@]}") ;;
  all) PACKAGES=("${DEMO_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "Aufruf: $0 [demo|all]" >&2; exit 2 ;;
esac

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

# openssh-server would start and enable a system sshd; a policy-rc.d that denies every
# start keeps the machine as it was. Only a policy this script wrote is removed again.
POLICY=/usr/sbin/policy-rc.d
wrote_policy=0
if [ ! -e "$POLICY" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${SUDO[@]}" tee "$POLICY" >/dev/null
  "${SUDO[@]}" chmod 755 "$POLICY"
  wrote_policy=1
fi
remove_policy() { [ "$wrote_policy" -eq 1 ] && "${SUDO[@]}" rm -f "$POLICY"; return 0; }
trap remove_policy EXIT
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
# Some setups start it regardless (systemd presets); the tests never use it. Only an
# sshd this script just installed is stopped: one the machine had before stays as it was.
if [[ " ${missing[*]} " == *" openssh-server "* ]] && command -v systemctl >/dev/null &&
  systemctl is-enabled ssh >/dev/null 2>&1; then
  "${SUDO[@]}" systemctl disable --now ssh >/dev/null 2>&1 || true
fi
