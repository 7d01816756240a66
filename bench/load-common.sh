# Shell helpers of the load scripts, sourced by them.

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

# Sets a [SysOption] key in an Option.ini, keeping everything else.
set_sys_option() {
  local ini=$1 key=$2 value=$3
  touch "$ini"
  awk -v key="$key" -v value="$value" '
    BEGIN { done = 0; lower = tolower(key) }
    /^\[/ { if (inside && !done) { print key "=" value; done = 1 }
            inside = (tolower($0) ~ /^\[sysoption\]/) }
    inside && index(tolower($0), lower) == 1 && substr($0, length(key) + 1) ~ /^[ \t]*=/ {
      if (!done) print key "=" value; done = 1; next }
    { print }
    END { if (!done) { if (!inside) print "[SysOption]"; print key "=" value } }
  ' "$ini" | tr -d '\r' | sed 's/$/\r/' > "$ini.new"
  mv "$ini.new" "$ini"
}

# Sets [SysOption] DoorlockPortNo.
set_port() {
  set_sys_option "$1" DoorlockPortNo "$2"
}
