#!/usr/bin/env bash
# Checks the service unit offline: systemd-analyze verify on a copy whose
# program folder is a temporary one (verify wants ExecStart to exist), with
# every warning counted as a failure; systemd-analyze security, whose
# exposure must stay at 2.5 or below; and the settings the service relies on.
# Usage: verify-unit.sh UNIT PROGRAM_FOLDER
set -euo pipefail
unit=$1
folder=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

mkdir -p "$work/folder"
cp /bin/true "$work/folder/lockgated"
sed "s|$folder|$work/folder|g" "$unit" > "$work/lockgate.service"
if ! systemd-analyze verify --man=no "$work/lockgate.service" > "$work/verify.out" 2>&1 || [ -s "$work/verify.out" ]; then
  echo "systemd-analyze verify failed:"; cat "$work/verify.out"; fail=1
fi

# The threshold counts tenths: 25 is an exposure of 2.5.
if ! systemd-analyze security --offline=true --threshold=25 "$work/lockgate.service" > "$work/security.out" 2>&1; then
  echo "systemd-analyze security: exposure above 2.5:"; grep -e '✗' -e 'Overall' "$work/security.out"; fail=1
fi
grep -q 'Overall exposure level' "$work/security.out" || { cat "$work/security.out"; fail=1; }

for line in "Type=notify" "NotifyAccess=main" "User=lockgate" "Group=lockgate" "ExecStart=$folder/lockgated" \
            "Environment=LOCKGATE_DATA_DIR=/var/lib/lockgate LOCKGATE_LOG_DIR=/var/log/lockgate" \
            "ReadWritePaths=/var/lib/lockgate /var/log/lockgate" \
            "After=network-online.target" "Wants=network-online.target" "Restart=on-failure" \
            "KillSignal=SIGTERM" "KillMode=mixed" "StandardError=journal" "UMask=0077" "SupplementaryGroups=dialout" \
            "DevicePolicy=closed" "DeviceAllow=char-ttyUSB rw" "DeviceAllow=char-usb_device rw" \
            "SystemCallFilter=@system-service" "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6" \
            "CapabilityBoundingSet=" "AmbientCapabilities=" "WantedBy=multi-user.target" \
            "MemoryMax=1G"; do
  grep -qxF "$line" "$unit" || { echo "missing: $line"; fail=1; }
done
# The encoder's device must stay reachable.
if grep -qE '^PrivateDevices=(yes|true|1)' "$unit"; then echo "PrivateDevices hides the encoder"; fail=1; fi
# Above the listener's 5 s wait for its connections.
stop=$(sed -n 's/^TimeoutStopSec=\([0-9]*\)$/\1/p' "$unit")
[ -n "$stop" ] && [ "$stop" -gt 5 ] || { echo "TimeoutStopSec must be above 5 s: '$stop'"; fail=1; }
watchdog=$(sed -n 's/^WatchdogSec=\([0-9]*\)$/\1/p' "$unit")
[ -n "$watchdog" ] && [ "$watchdog" -gt 0 ] || { echo "no WatchdogSec: '$watchdog'"; fail=1; }
[ "$fail" = 0 ] && echo "unit verified: $(grep 'Overall exposure level' "$work/security.out")"
exit $fail
