#!/usr/bin/env bash
# Builds rvkhost for Windows with mingw-w64: rvkhost-x86_64.exe and
# rvkhost-i686.exe (the maker's library is a 32-bit DLL), statically linked
# so that they need no DLL beyond the system's. Checks with objdump that the
# imports are system DLLs only and that the i686 build looks up each
# function under all three names a stdcall export may have.
#   bash scripts/build-windows-hosts.sh [OUTPUT_FOLDER]   (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows-checks.sh
out="${1:-build/windows}"
mkdir -p "$out"

for arch in x86_64 i686; do
  exe="$out/rvkhost-$arch.exe"
  "$arch-w64-mingw32-g++" -std=c++17 -O2 -Wall -Wextra -static -municode \
    -Isrc -o "$exe" rvkhost/rvkhost.cpp
  check_system_imports "$arch" "$exe"
done

# The i686 host must find a function as Name, _Name@N and Name@N.
texts=$(strings -a "$out/rvkhost-i686.exe")
for name in SetConfiguration:12 ConnectionType:4 RenewGuestInfo:4 EncodeCard:20 GetCardSnrAfterEncode:4 \
            ReadCard:16 CancelCard:4 GetErrorStatus:8 GetDllVersion:4; do
  function="${name%%:*}" bytes="${name##*:}"
  for form in "$function" "_$function@$bytes" "$function@$bytes"; do
    if ! grep -qxF "$form" <<<"$texts"; then
      echo "rvkhost-i686.exe does not look up $form" >&2
      exit 1
    fi
  done
done
echo "rvkhost-i686.exe looks up every function under its three names"
