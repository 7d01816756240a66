#!/usr/bin/env bash
# Soak: lockgate's disk fills up while a PMS issues cards with
# SaveDoorlockRecord=1; then space comes back, a few more cards are issued
# and lockgate is stopped with SIGTERM. Every IssueCard answered "200" must
# have its Client.db row or a replay line on standard error; log entries
# wait for room and are written when it is back, so the "发卡成功" entries
# (in the log, or on standard error for those still waiting at the stop)
# and the lost count (the log's notices and the stop's count) must together
# cover every "200", and no entry may be glued to another.
# --stop-full stops lockgate while the disk is still full.
#
# The program folder lives on a small tmpfs (mounted here; needs root). The
# stand-in encoder's state is kept off it, as a real lock database lives
# elsewhere. Without the right to mount, lockgate runs under a file size
# limit instead (prlimit --fsize), which fails its writes the same way.
# Prints one verdict line; exit 0 on PASS.
#
# TRACE_SOAK_KEEP=1 keeps the temporary folder for a look.
# Usage: scripts/soak/trace-diskfull.sh [--requests N] [--clients C] [--no-mount] [--stop-full]
set -euo pipefail
source "$(dirname "$0")/trace-common.sh"

requests=200 clients=4 try_mount=yes stop_full=
while [ $# -gt 0 ]; do
  case $1 in
    --requests) requests=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    --no-mount) try_mount=; shift ;;
    --stop-full) stop_full=yes; shift ;;
    *) echo "usage: $0 [--requests N] [--clients C] [--no-mount] [--stop-full]" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d)
server= mounted=
cleanup() {
  [ -n "$server" ] && kill -KILL "$server" 2>/dev/null || true
  if [ -n "${TRACE_SOAK_KEEP:-}" ]; then
    cp -a "$work/small/program" "$work/program.kept" 2>/dev/null || true
    echo "kept in $work" >&2
  fi
  [ -n "$mounted" ] && umount "$work/small" 2>/dev/null || true
  [ -n "${TRACE_SOAK_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/small"
if [ -n "$try_mount" ] && mount -t tmpfs -o size=64m tmpfs "$work/small" 2>/dev/null; then
  mounted=yes
  how="tmpfs of 64 MiB"
else
  how="file size limit (no mount allowed)"
fi
prog=$work/small/program
install_program "$prog"
mv "$prog/encodersim.db" "$work/encodersim.db"
ln -s "$work/encodersim.db" "$prog/encodersim.db"
port=$(free_port)
write_options "$prog" "$port"

start_server() {
  if [ -n "$mounted" ]; then
    QT_QPA_PLATFORM=offscreen "$prog/lockgate" 2>>"$work/stderr" &
  else
    # Room for the largest of its files as it is now and a little more.
    local largest
    largest=$( (stat -c %s "$prog"/Client.db* "$prog"/*.LOG 2>/dev/null || true) | sort -n | tail -1)
    QT_QPA_PLATFORM=offscreen prlimit --fsize=$((largest + 16384)):unlimited "$prog/lockgate" 2>>"$work/stderr" &
  fi
  server=$!
  wait_for_port "$port"
}

start_server
python3 "$soak_dir/trace_pms.py" --port "$port" --out "$work/results" --requests 5 --clients 1 --prefix before
if [ -n "$mounted" ]; then
  dd if=/dev/zero of="$work/small/filler" bs=64k 2>/dev/null || true
  sync
fi
python3 "$soak_dir/trace_pms.py" --port "$port" --out "$work/results" --requests "$requests" \
  --clients "$clients" --prefix full
if [ -z "$stop_full" ]; then
  if [ -n "$mounted" ]; then
    rm -f "$work/small/filler"
  else
    prlimit --pid "$server" --fsize=unlimited
  fi
  # Space is back: the next requests write the kept records, the waiting log
  # entries and the log's lost notice.
  python3 "$soak_dir/trace_pms.py" --port "$port" --out "$work/results" --requests 5 --clients 1 --prefix after
fi
kill -TERM "$server"
wait "$server" || true
server=
# Reading Client.db needs room for SQLite's shared-memory file: free the
# disk now that lockgate has stopped, so the check reads what it left.
rm -f "$work/small/filler"

answered=$(answered_cards "$work/results")
answered_count=$(printf '%s' "$answered" | grep -c . || true)
stored=$(sort -u <(stored_cards "$prog") <(replayed_cards "$work/stderr"))
missing_row=$(comm -23 <(printf '%s\n' "$answered" | grep .) <(printf '%s\n' "$stored" | grep .) | grep -c . || true)
replayed=$(replayed_cards "$work/stderr" | grep -c . || true)
# Entries still waiting at the stop: on standard error, in UTF-8.
unwritten_cards=$(sed -n 's/^Log entry: .*发卡成功,卡号为:\([-0-9]*\).*/\1/p' "$work/stderr" | sort -u)
unwritten=$(printf '%s' "$unwritten_cards" | grep -c . || true)
logged=$(comm -12 <(printf '%s\n' "$answered" | grep .) <(sort -u <(logged_cards "$prog") <(printf '%s\n' "$unwritten_cards" | grep .)) |
  grep -c . || true)
lost=$( (log_text "$prog" | sed -n 's/.*此前有 \([0-9]*\) 条日志未能写入.*/\1/p'
  sed -n 's/^Log: entries lost and not kept since the last notice: \([0-9]*\)$/\1/p' "$work/stderr") |
  awk '{ s += $1 } END { print s + 0 }')
glued=$(glued_lines "$prog")
torn=$(torn_lines "$prog")

if [ "$answered_count" -gt 0 ] && [ "$missing_row" -eq 0 ] && [ "$glued" -eq 0 ] &&
   [ $((logged + lost)) -ge "$answered_count" ]; then
  verdict=PASS
else
  verdict=FAIL
fi
echo "trace-diskfull: $verdict: $how, $answered_count IssueCards answered 200, $missing_row without Client.db row" \
  "or replay line ($replayed by replay line), $logged logged ($unwritten of them on standard error at the stop)," \
  "$lost log entries reported lost, $torn torn entries on lines of their own, $glued glued lines"
[ "$verdict" = PASS ]
