# Shell helpers of the trace soak scripts (trace-*.sh), sourced by them.

soak_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$soak_dir/../.." && pwd)

. "$repo_dir/bench/load-common.sh"  # free_port, wait_for_port

# A temporary folder for the run (sets work), removed at exit unless
# TRACE_SOAK_KEEP=1, after the server the script started (server) is killed.
make_work_dir() {
  work=$(mktemp -d)
  server=
  trap remove_work_dir EXIT
}

remove_work_dir() {
  [ -n "$server" ] && kill -KILL "$server" 2>/dev/null || true
  if [ -n "${TRACE_SOAK_KEEP:-}" ]; then echo "kept in $work" >&2; else rm -rf "$work"; fi
}

# Lays out a program folder from the release build: install_program DIR
install_program() {
  if [ ! -x "$repo_dir/build/release/src/window/lockgate" ] && [ ! -x "$repo_dir/build/release/lockgate" ]; then
    echo "build the release preset first" >&2
    return 2
  fi
  cmake --install "$repo_dir/build/release" --prefix "$1" >/dev/null
}

# Writes Option.ini: write_options DIR PORT [EXTRA DOORLOCK LINES...]
write_options() {
  local dir=$1 port=$2
  shift 2
  {
    printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n' "$port"
    for line in "$@"; do printf '%s\r\n' "$line"; done
  } > "$dir/Option.ini"
}

# The daily log of a program folder as UTF-8 (all .LOG files, in name order).
log_text() {
  cat "$1"/*.LOG 2>/dev/null | iconv -f GBK -t UTF-8 -c
}

# Card numbers the log says were written: one a line.
logged_cards() {
  log_text "$1" | sed -n 's/.*发卡成功,卡号为:\([-0-9]*\).*/\1/p' | sort -u
}

# Card numbers of T_IssueCardRecord: one a line.
stored_cards() {
  sqlite3 "$1/Client.db" 'SELECT CardNo FROM T_IssueCardRecord' 2>/dev/null | sort -u
}

# Card numbers in replay lines of a standard-error file.
replayed_cards() {
  sed -n 's/^Client\.db replay: .*T_IssueCardRecord.*VALUES *(\([^,]*\), *\([^,]*\),.*/\2/p' "$1" 2>/dev/null |
    tr -d "'" | sort -u
}

# Card numbers answered "200" in a results file.
answered_cards() {
  awk '$2 == "200" { print $3 }' "$@" | sort -u
}

# Lines of the log holding the start of an entry (its time stamp) anywhere
# but at their start: an entry glued to the one before it.
glued_lines() {
  log_text "$1" | tr -d '\r' | grep -cE '.[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ' || true
}

# Lines that start neither with a time stamp nor with the two blanks that
# continue an entry with line breaks: torn entries.
torn_lines() {
  log_text "$1" | tr -d '\r' | grep -vE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ' |
    grep -cv '^  ' || true
}
