#!/usr/bin/env bash
# Builds the Windows stand-in encoder library with mingw-w64:
# rvk7400-standin-x86_64.dll and rvk7400-standin-i686.dll, statically linked
# so that they need no DLL beyond the system's. Checks with objdump that the
# imports are system DLLs only and that each exports exactly the nine
# functions under their plain names (the i686 stdcall names undecorated by
# --kill-at, as the maker's DLL has them).
#   bash scripts/build-windows-stand-in.sh [OUTPUT_FOLDER]   (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/windows-checks.sh
out="${1:-build/windows}"
mkdir -p "$out"

expected=$(printf '%s\n' CancelCard ConnectionType EncodeCard GetCardSnrAfterEncode GetDllVersion \
  GetErrorStatus ReadCard RenewGuestInfo SetConfiguration)
for arch in x86_64 i686; do
  dll="$out/rvk7400-standin-$arch.dll"
  "$arch-w64-mingw32-g++" -std=c++17 -O2 -Wall -Wextra -Werror -shared -static -Wl,--kill-at \
    -Isrc -Iencodersim -o "$dll" encodersim/windows/StandInLibrary.cpp
  check_system_imports "$arch" "$dll"
  exports=$(exported_names "$arch" "$dll" | sort)
  if [ "$exports" != "$expected" ]; then
    echo "$dll exports $(echo $exports), not the nine functions" >&2
    exit 1
  fi
  echo "$dll: exports the nine functions"
done
