# Shell helpers of the load scripts, sourced by them.

# Makes the run's temporary folder, $work; the servers the script starts go
# into $pids (pids+=($!)). When the script exits, however, they are ended
# and waited for, and the folder is removed.
begin_run() {
  work=$(mktemp -d)
  pids=()
  trap end_run EXIT
}

end_run() {
  for pid in ${pids[@]+"${pids[@]}"}; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in ${pids[@]+"${pids[@]}"}; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for_port() {
  for _ in $(seq 150); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# Sets a key of a section in an Option.ini, keeping everything else.
set_option() {
  local ini=$1 section=$2 key=$3 value=$4
  touch "$ini"
  awk -v section="$section" -v key="$key" -v value="$value" '
    BEGIN { done = 0; lower = tolower(key); header = "[" tolower(section) "]" }
    /^\[/ { if (inside && !done) { print key "=" value; done = 1 }
            inside = (index(tolower($0), header) == 1) }
    inside && index(tolower($0), lower) == 1 && substr($0, length(key) + 1) ~ /^[ \t]*=/ {
      if (!done) print key "=" value; done = 1; next }
    { print }
    END { if (!done) { if (!inside) print "[" section "]"; print key "=" value } }
  ' "$ini" | tr -d '\r' | sed 's/$/\r/' > "$ini.new"
  mv "$ini.new" "$ini"
}

# Sets a [SysOption] key.
set_sys_option() {
  set_option "$1" SysOption "$2" "$3"
}

# Sets [SysOption] DoorlockPortNo.
set_port() {
  set_sys_option "$1" DoorlockPortNo "$2"
}
