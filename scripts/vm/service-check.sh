#!/bin/bash
# Inside the emulated machine: the Debian package installed as a site
# installs it, the i686 stand-in DLL in the place the README gives the
# maker's DLL, and lockgated run by its unit under systemd; first without
# the README's drop-in for 32-bit Wine (the unit's filters must stop the
# 32-bit host), then with the drop-in exactly as the README shows it.
# Usage: service-check.sh CHECKOUT BUILD OUT; writes OUT/service-results.txt.
set -u
checkout=$1 build=$2 out=$3
results=$out/service-results.txt
: >"$results"
data=/var/lib/lockgate
logs=/var/log/lockgate
library=/usr/local/lib/lockgate-encoder/rvk7400.dll
dropin=/etc/systemd/system/lockgate.service.d

record() { # record NAME STATUS [DETAIL]
  if [ "$2" -eq 0 ]; then echo "ok $1" >>"$results"; else echo "FAIL $1${3:+ ($3)}" >>"$results"; fi
  echo "lockgate-vm: $(tail -1 "$results")"
}
check() { # check NAME COMMAND...: ok when the command succeeds
  local name=$1
  shift
  "$@"
  record "$name" $?
}
# The daily log, as UTF-8.
log_text() { cat "$logs"/*.LOG 2>/dev/null | iconv -f GBK -t UTF-8; }
pms() { timeout 300 pmsclient --timeout 240 "$@"; }
# Waits (up to SECONDS) until the daily log has TEXT: the service opens the
# encoder while it already listens, and the first start in a new Wine
# prefix takes minutes under emulation.
wait_for_log() {
  local deadline=$((SECONDS + $2))
  until log_text | grep -qF "$1"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 1
  done
}
host_pid() { log_text | sed -n 's/.*编码器库进程已启动 (pid \([0-9]*\).*/\1/p' | tail -1; }
# The ELF class of a running process's program: 1 is 32-bit.
elf_class() { od -An -tu1 -j4 -N1 "/proc/$1/exe" | tr -d ' '; }

deb=$(ls "$out"/lockgate_*.deb 2>/dev/null | head -1)
check package-installs dpkg -i "$deb"

# The maker's DLL where the README puts it: root's, read-only to the
# service. The stand-in keeps its card in a folder the service writes.
install -d -o root -g root -m 0755 "$(dirname "$library")"
install -o root -g root -m 0644 "$(find "$build" -name rvk7400-standin-i686.dll -print -quit)" "$library"
install -d -o lockgate -g lockgate -m 0700 "$data/standin"
mkdir -p "$dropin"
printf '[Service]\nEnvironment=LOCKGATE_STANDIN_STATE_DIR=Z:/var/lib/lockgate/standin/\n' >"$dropin/standin.conf"
card_file=$data/standin/standin-encoder.txt

# The README's step: the section in Option.ini, written as the service user.
# The PMS is this machine: the allow-list --check asks for.
section=$(printf '[EncoderLibrary]\r\nMode=Wine\r\nLibrary=%s\r\n[SysOption]\r\nAllowedPmsAddresses=127.0.0.1\r\n' "$library")
setpriv --reuid=lockgate --regid=lockgate --init-groups --reset-env sh -c 'cat >>"$1"' sh "$data/Option.ini" <<<"$section"
check settings-pass-the-check setpriv --reuid=lockgate --regid=lockgate --init-groups --reset-env \
  /usr/lib/lockgate/lockgated --data-dir "$data" --log-dir "$logs" --check

# Without the drop-in the unit's filters stop the 32-bit host: the request
# fails and the log says the host could not run.
systemctl daemon-reload
systemctl start lockgate
wait_for_log 连接门锁服务器 600
pms read >/dev/null
[ $? -eq 1 ] && log_text | grep -q '编码器库进程'
record unit-without-the-drop-in-refuses-the-32-bit-host $? "$(log_text | tail -3 | tr '\r\n' '  ')"
# The refusal names the filter and the drop-in.
log_text | grep -q '系统调用过滤器拦下了它.*SystemCallArchitectures=native x86'
record refusal-names-the-system-call-filter $? "$(log_text | grep '编码器库进程' | tail -1 | tr '\r\n' '  ')"
systemctl stop lockgate
rm -f "$logs"/*.LOG

# The drop-in exactly as the README gives it after "systemctl edit lockgate".
awk '/sudo systemctl edit lockgate/ { on = 1; next } on && /^[[:space:]]*$/ { exit } on { sub(/^[[:space:]]+/, ""); print }' \
  "$checkout/README.md" >"$dropin/override.conf"
echo "lockgate-vm: the README's drop-in:"
sed 's/^/    /' "$dropin/override.conf"
[ -s "$dropin/override.conf" ]
record readme-has-the-drop-in $?
systemctl daemon-reload
check unit-starts-with-the-drop-in systemctl start lockgate

# The first start makes the Wine prefix: minutes under emulation.
wait_for_log 连接门锁服务器成功 900
record encoder-connected-after-the-first-start $?
pms issue 八楼0801 "2026-12-16 14:00" "2026-12-18 12:00" --guest 张三 >"$out/issue.txt" 2>&1
record card-issued $?
grep -q '^room-gbk-hex=B0CBC2A530383031$' "$card_file"
record card-holds-the-room-in-gbk $?
pid=$(host_pid)
[ -n "$pid" ] && [ "$(elf_class "$pid")" = 1 ] && readlink "/proc/$pid/exe" | grep -q '/wine'
record host-is-a-32-bit-wine-process $? "pid ${pid:-none}: $(readlink "/proc/${pid:-0}/exe" 2>/dev/null)"
check card-read pms read
check health-ok runuser -u lockgate -- /usr/bin/lockgated --health
check card-erased pms erase

# A host killed between operations is replaced for the next one.
[ -n "$pid" ] && kill -9 "$pid"
sleep 1
check next-request-after-the-host-was-killed pms issue 八楼0802 "2026-12-16 14:00" "2026-12-18 12:00"

# The stop ends the service cleanly, and no Wine process is left. The unit
# signals lockgated alone (KillMode=mixed): no host is said to have died
# between calls because of the stop.
deaths=$(log_text | grep -c '在两次操作之间退出' || true)
check unit-stops systemctl stop lockgate
[ "$(log_text | grep -c '在两次操作之间退出' || true)" = "$deaths" ]
record stop-reports-no-host-death $? "$(log_text | grep '在两次操作之间退出' | tail -1 | tr '\r\n' '  ')"
[ "$(systemctl show -p Result --value lockgate)" = success ]
record stop-result-success $?
! pgrep -u lockgate >/dev/null
record no-process-of-the-service-left $? "$(pgrep -a -u lockgate | tr '\n' ';')"

journalctl -u lockgate --no-pager >"$out/journal.txt" 2>&1
log_text >"$out/lockgate-log.txt"
