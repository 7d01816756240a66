#!/usr/bin/env bash
# Checks the service unit offline: systemd-analyze verify on a copy whose
# program folder is a temporary one (verify wants ExecStart to exist), with
# every warning counted as a failure, and the settings the service relies on.
# Usage: verify-unit.sh UNIT PROGRAM_FOLDER
set -euo pipefail
unit=$1
folder=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/folder"
cp /bin/true "$work/folder/lockgate"
sed "s|$folder|$work/folder|g" "$unit" > "$work/lockgate.service"
if ! systemd-analyze verify --man=no "$work/lockgate.service" > "$work/verify.out" 2>&1 || [ -s "$work/verify.out" ]; then
  echo "systemd-analyze verify failed:"; cat "$work/verify.out"; exit 1
fi

fail=0
for line in "User=lockgate" "ExecStart=$folder/lockgate" "WorkingDirectory=$folder" \
            "Environment=QT_QPA_PLATFORM=offscreen" "Restart=on-failure" "KillSignal=SIGTERM" \
            "StandardError=journal" "UMask=0077" "WantedBy=multi-user.target"; do
  grep -qxF "$line" "$unit" || { echo "missing: $line"; fail=1; }
done
# Above the listener's 5 s wait for its connections.
stop=$(sed -n 's/^TimeoutStopSec=\([0-9]*\)$/\1/p' "$unit")
[ -n "$stop" ] && [ "$stop" -gt 5 ] || { echo "TimeoutStopSec must be above 5 s: '$stop'"; fail=1; }
exit $fail
