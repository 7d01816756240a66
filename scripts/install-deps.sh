#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need, from
# Debian's packages. Safe to run again. (Never wine32: on a 64-bit-only
# machine it breaks /usr/bin/wine; the 64-bit wine64 runs the tests, and
# the 32-bit Wine runs in the emulated machine that qemu and mmdebstrap
# make for scripts/check-windows-i686.sh.)
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev libasio-dev libpugixml-dev libsqlite3-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev strace
  libexpat1-dev qt6-translations-l10n sqlite3
  libmicrohttpd-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
  xvfb x11-utils openbox xdotool imagemagick fonts-noto-cjk
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64
  qemu-system-x86 qemu-utils mmdebstrap e2fsprogs
  fakeroot dpkg-dev file systemd desktop-file-utils libsystemd-dev lintian man-db groff-base
  chromium chromium-driver python3-selenium python3-prometheus-client
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
