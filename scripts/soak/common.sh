# Shell helpers of the soak scripts, sourced by them: a copy of a program
# folder with extra Option.ini lines, lockgate started in it headless.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../../bench/load-common.sh"

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# start_lockgate PROGRAM_FOLDER "SysOption lines" [prlimit arguments...]
# Sets port and pid.
start_lockgate() {
  local folder=$1 lines=$2
  shift 2
  cp -a "$folder"/. "$work"/
  port=$(free_port)
  set_port "$work/Option.ini" "$port"
  if [ -n "$lines" ]; then
    awk -v lines="$lines" '{ print } tolower($0) ~ /^\[sysoption\]/ { n = split(lines, l, ";"); for (i = 1; i <= n; i++) printf "%s\r\n", l[i] }' \
      "$work/Option.ini" > "$work/Option.ini.new" && mv "$work/Option.ini.new" "$work/Option.ini"
  fi
  QT_QPA_PLATFORM=offscreen "$@" "$work/lockgate" > "$work/lockgate.out" 2>&1 &
  pid=$!
  wait_for_port "$port"
  sleep 1  # the probe's connection ends
}

# The daily log as UTF-8.
log_text() {
  cat "$work"/*.LOG 2>/dev/null | iconv -f GBK -t UTF-8
}

# field LINE KEY: the value of KEY in a key=value line.
field() {
  tr ' ' '\n' <<< "$1" | sed -n "s/^$2=//p"
}
