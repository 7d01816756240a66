# Shell helpers of the load scripts, sourced by them.

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for_port() {
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# Sets [SysOption] DoorlockPortNo in an Option.ini, keeping everything else.
set_port() {
  local ini=$1 port=$2
  touch "$ini"
  awk -v port="$port" '
    BEGIN { done = 0 }
    /^\[/ { if (inside && !done) { print "DoorlockPortNo=" port; done = 1 }
            inside = (tolower($0) ~ /^\[sysoption\]/) }
    inside && tolower($0) ~ /^doorlockportno[ \t]*=/ { if (!done) print "DoorlockPortNo=" port; done = 1; next }
    { print }
    END { if (!done) { if (!inside) print "[SysOption]"; print "DoorlockPortNo=" port } }
  ' "$ini" | tr -d '\r' | sed 's/$/\r/' > "$ini.new"
  mv "$ini.new" "$ini"
}
