#!/bin/bash
# Times the web console's records page over HTTP on loopback: lockgated
# from a copy of an installed program folder, its record store replaced by
# a copy of DB (made by client_db_generator), logged in with the copy's
# administrator password; each filter is asked ROUNDS times, with the
# values of other rows of DB, at its first and its last page.
#
# Usage: bash bench/records-http.sh DIR DB [ROUNDS]
#   DIR: an installed program folder (cmake --install ... --prefix DIR)
set -euo pipefail

here=$(dirname "$0")
. "$here/load-common.sh"

if [ $# -lt 2 ] || [ ! -x "$1/lockgated" ] || [ ! -f "$2" ]; then
  echo "usage: bash bench/records-http.sh DIR DB [ROUNDS]" >&2
  exit 2
fi
folder=$1 db=$2 rounds=${3:-50}

begin_run

cp -a "$folder"/. "$work/lockgate"/
cp "$db" "$work/lockgate/Client.db"
chmod 600 "$work/lockgate/Client.db"
port=$(free_port)
console=$(free_port)
set_port "$work/lockgate/Option.ini" "$port"
set_option "$work/lockgate/Option.ini" Console Port "$console"
QT_QPA_PLATFORM=offscreen "$work/lockgate/lockgated" > "$work/lockgated.out" 2>&1 &
pids+=($!)
wait_for_port "$console"

base="http://127.0.0.1:$console"
password=$(tr -d '\r' < "$work/lockgate/Install.ini" | sed -n 's/^AdminPassword=//p')
token=$(curl -s -c "$work/cookies" "$base/login" | grep -o 'name="login" value="[^"]*"' | head -1 | cut -d'"' -f4)
curl -s -b "$work/cookies" -c "$work/cookies" -o /dev/null --data-urlencode "password=$password" \
  --data-urlencode "login=$token" "$base/login"
grep -q session "$work/cookies" || { echo "records-http: the login failed" >&2; exit 1; }

# Filter values from rows spread over the file.
rows=$(sqlite3 "$db" 'SELECT max(rowid) FROM T_IssueCardRecord')
sqlite3 -separator ' ' "$db" "SELECT RoomNo, substr(OpratingTime, 1, 10), RegisterId FROM T_IssueCardRecord
  WHERE rowid IN (SELECT 1 + (abs(random()) % $rows) FROM T_IssueCardRecord LIMIT $rounds)" > "$work/values"

# Prints one line of the table: the query name and p50/p95/max of the
# times in ms; a query whose page ends in "last" is asked for its last page.
measure() {
  local name=$1 field=$2 column=$3 page=$4
  : > "$work/times"
  while read -r -a value; do
    local query="$field=${value[$column]}"
    [ "$field" != all ] || query=""
    local p=1
    if [ "$page" = last ]; then
      local count
      count=$(curl -s -b "$work/cookies" "$base/records?$query" | grep -o 'id="records-count">共 [0-9]*' | grep -o '[0-9]*$')
      p=$(( (count + 49) / 50 ))
      [ "$p" -ge 1 ] || p=1
    fi
    curl -s -b "$work/cookies" -o /dev/null -w '%{time_total}\n' "$base/records?$query&page=$p" >> "$work/times"
  done < "$work/values"
  sort -n "$work/times" | awk -v name="$name" '{ t[NR] = $1 * 1000 }
    END { printf "| %-24s | %5d | %8.1f | %8.1f | %8.1f |\n", name, NR, t[int(NR * 0.5) + 1], t[int(NR * 0.95) + 1], t[NR] }'
}

echo "records page over HTTP, $(sqlite3 "$db" 'SELECT count(*) FROM T_IssueCardRecord') records (ms)"
echo
printf '| %-24s | %5s | %8s | %8s | %8s |\n' query n p50 p95 max
echo "|--------------------------|-------|----------|----------|----------|"
measure "no filter, page 1" all 0 first
measure "no filter, last page" all 0 last
measure "room, page 1" room 0 first
measure "room, last page" room 0 last
measure "day, page 1" day 1 first
measure "day, last page" day 1 last
measure "register id" register 2 first
