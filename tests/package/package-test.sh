#!/usr/bin/env bash
# Builds the Debian package with cpack, checks what it holds, installs it
# into a throw-away root (dpkg-deb -x plus the site-file step its postinst
# runs; never into the machine's own root), starts lockgate from there on
# the stand-in encoder, issues a card with pmsclient, and checks that
# installing again keeps the site's settings, records and logs.
# Usage: package-test.sh CPACK BUILD_DIR VERSION HAS_IFPROBE(0|1)
set -euo pipefail
cpack=$1
build=$2
version=$3
has_ifprobe=$4

work=$(mktemp -d)
lockgate_pid=""
cleanup() {
  if [ -n "$lockgate_pid" ]; then kill -KILL "$lockgate_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- build and inspect ------------------------------------------------------
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb="$work/out/lockgate_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work/out"; echo "FAIL: no $deb"; exit 1; }

# Debian's conventions: lintian finds no error (its output is kept in the
# test's log), copyright, changelog and man pages are there.
"$(dirname "$0")/lintian-deb.sh" "$deb" || fail "lintian: errors or missing documents (above)"

dpkg-deb -c "$deb" > "$work/contents"
expected=(./opt/lockgate/lockgate ./opt/lockgate/pmsclient ./opt/lockgate/encodersim ./opt/lockgate/librvk7400.so
          ./opt/lockgate/Client.sql ./opt/lockgate/product.jpg ./lib/systemd/system/lockgate.service
          ./usr/share/applications/lockgate.desktop ./usr/share/icons/hicolor/scalable/apps/lockgate.svg
          ./usr/lib/lockgate/create-site-files ./usr/lib/lockgate/CreateClientDb ./usr/lib/lockgate/Install.ini)
if [ "$has_ifprobe" = 1 ]; then
  expected+=(./opt/lockgate/ifprobe ./usr/share/applications/ifprobe.desktop)
fi
for path in "${expected[@]}"; do
  grep -q " $path\$" "$work/contents" || fail "the package lacks $path"
done
# The site's own files are made on the machine, never shipped.
for name in Install.ini Client.db encodersim.db Option.ini; do
  if grep -q " ./opt/lockgate/$name\$" "$work/contents"; then fail "the package ships $name"; fi
done
grep -q '^-rw------- root/root .* ./usr/lib/lockgate/Install.ini$' "$work/contents" ||
  fail "the Install.ini template is not root's alone: $(grep Install.ini "$work/contents")"

depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libsqlite3-0 libsodium23 libpugixml1v5 libexpat1; do
  [[ "$depends" == *"$package"* ]] || fail "Depends lacks $package: $depends"
done
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "no executable $script"
  sh -n "$work/control/$script" || fail "$script is not valid sh"
done
grep -q '/usr/lib/lockgate/create-site-files "$folder" "$user"' "$work/control/postinst" ||
  fail "postinst does not run the site-file step"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" ./usr/share/applications
for entry in "$work"/usr/share/applications/*.desktop; do
  desktop-file-validate "$entry" > "$work/validate.out" 2>&1 && [ ! -s "$work/validate.out" ] ||
    fail "$(basename "$entry"): $(cat "$work/validate.out")"
done

# --- install into a throw-away root -----------------------------------------
root="$work/root"
folder="$root/opt/lockgate"
install_package() {
  dpkg-deb -x "$deb" "$root"
  "$root/usr/lib/lockgate/create-site-files" "$folder" > "$work/site.out"
}
install_package
for name in Install.ini Client.db encodersim.db; do
  [ "$(stat -c %a "$folder/$name")" = 600 ] || fail "$name is not owner-only: $(stat -c %a "$folder/$name")"
done

# A port nothing uses now, below the range the system hands out to
# outgoing connections (a port taken by one of those cannot be bound).
free_port() {
  local low port
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range)
  for _ in $(seq 100); do
    port=$((10000 + RANDOM % (low - 10000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  return 1
}

# Starts lockgate on a free port (another one if that was taken meanwhile)
# and waits until it answers.
start_lockgate() {
  for _ in 1 2 3; do
    port=$(free_port)
    printf '[SysOption]\r\nDoorlockPortNo=%s\r\n\r\n[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n' "$port" \
      > "$folder/Option.ini"
    QT_QPA_PLATFORM=offscreen "$folder/lockgate" > /dev/null 2> "$work/lockgate.err" &
    lockgate_pid=$!
    for _ in $(seq 300); do
      local rc=0
      "$folder/pmsclient" --timeout 1 read > /dev/null 2>&1 || rc=$?
      [ "$rc" != 2 ] && return 0
      grep -q "Address already in use" "$work/lockgate.err" && break
      kill -0 "$lockgate_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$lockgate_pid" 2>/dev/null || true
    wait "$lockgate_pid" 2>/dev/null || true
    lockgate_pid=""
  done
  cat "$work/lockgate.err"
  return 1
}
stop_lockgate() {
  kill -TERM "$lockgate_pid"
  local rc=0
  wait "$lockgate_pid" || rc=$?
  lockgate_pid=""
  [ "$rc" = 0 ] || fail "lockgate ended with $rc: $(cat "$work/lockgate.err")"
}

start_lockgate || { echo "FAIL: lockgate from the package did not start"; exit 1; }
if "$folder/pmsclient" issue 0101 "2026-12-16 14:00" "2026-12-18 12:00" --guest 张三 > "$work/issue.out" 2>&1; then
  grep -q '^ResultMessage: 发卡成功$' "$work/issue.out" || fail "issue answered: $(cat "$work/issue.out")"
else
  fail "pmsclient issue: $(cat "$work/issue.out")"
fi
card=$(sed -n 's/^CardNo: //p' "$work/issue.out")
stop_lockgate

# --- install again: the site's data stays -----------------------------------
printf '; the site was here\r\n' >> "$folder/Install.ini"
logs=("$folder"/*.LOG)
[ -f "${logs[0]}" ] || fail "lockgate wrote no log"
site_files=("$folder/Option.ini" "$folder/Install.ini" "$folder/Client.db" "$folder/encodersim.db" "${logs[@]}")
sha256sum "${site_files[@]}" > "$work/before"
install_package
if [ -s "$work/site.out" ]; then fail "installing again created: $(cat "$work/site.out")"; fi
sha256sum --quiet -c "$work/before" || fail "installing again changed the site's files"

# The records and the stand-in's card survived: lockgate reads the same card.
start_lockgate || { echo "FAIL: lockgate did not start after installing again"; exit 1; }
"$folder/pmsclient" read > "$work/read.out" 2>&1 || fail "pmsclient read: $(cat "$work/read.out")"
grep -qx "CardNo: $card" "$work/read.out" || fail "read $(cat "$work/read.out"), issued $card"
stop_lockgate

# --- the maintainer scripts -------------------------------------------------
# Run on copies whose paths point into another throw-away root; the
# commands that would change the machine's users and services are
# stand-ins that record how they were called.
mroot="$work/maintainer-root"
dpkg-deb -x "$deb" "$mroot"
for script in postinst postrm; do
  sed -e "s|/opt/lockgate|$mroot/opt/lockgate|g" -e "s|/usr/lib/lockgate|$mroot/usr/lib/lockgate|g" \
    "$work/control/$script" > "$work/$script"
  if grep -qE '(^|[ ="])/(opt|usr/lib)/lockgate' "$work/$script"; then
    echo "FAIL: $script still names a path of the real system"; exit 1
  fi
done
mkdir "$work/stubs"
for command in getent groupadd useradd chown systemctl; do
  status=0; [ "$command" = getent ] && status=2
  printf '#!/bin/sh\necho "%s $*" >> "%s"\nexit %s\n' "$command" "$work/calls" "$status" > "$work/stubs/$command"
  chmod +x "$work/stubs/$command"
done
PATH="$work/stubs:$PATH" sh "$work/postinst" configure > /dev/null || fail "postinst configure failed"
mfolder="$mroot/opt/lockgate"
for call in "groupadd --system lockgate" \
            "useradd --system --gid lockgate --home-dir $mfolder --no-create-home --shell /usr/sbin/nologin" \
            "chown root:lockgate $mfolder" "chown lockgate: $mfolder/Client.db"; do
  grep -qF "$call" "$work/calls" || fail "postinst did not run: $call"
done
[ "$(stat -c %a "$mfolder")" = 1775 ] || fail "the program folder's mode is $(stat -c %a "$mfolder")"
for name in Install.ini Client.db encodersim.db; do
  [ "$(stat -c %a "$mfolder/$name" 2>/dev/null)" = 600 ] || fail "postinst left $name missing or readable by others"
done
PATH="$work/stubs:$PATH" sh "$work/postrm" remove || fail "postrm remove failed"
[ -f "$mfolder/Client.db" ] || fail "removing deleted the records"
PATH="$work/stubs:$PATH" sh "$work/postrm" purge || fail "postrm purge failed"
[ ! -e "$mfolder" ] || fail "purging left $(ls "$mfolder")"

[ "$failures" = 0 ] && echo "package test passed: $(basename "$deb")"
exit $((failures > 0))
