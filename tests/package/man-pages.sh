#!/usr/bin/env bash
# Checks a man page: groff formats it without a warning (as lintian asks
# it), and it describes every option and command the program's own --help
# names, so the two cannot drift apart.
# Usage: man-pages.sh PAGE "PROGRAM [ARGS] --help"...
set -euo pipefail
page=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" > /dev/null 2> "$work/groff.err" || true
if [ -s "$work/groff.err" ]; then echo "$(basename "$page"): groff warns:"; cat "$work/groff.err"; fail=1; fi
# The page as a reader sees it, hyphens as typed.
LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$page" 2>/dev/null | sed 's/‐/-/g' > "$work/page.txt"

for help in "$@"; do
  read -r -a command <<< "$help"
  "${command[@]}" > "$work/help.txt"
  program=$(basename "${command[0]}")
  # Options (--name) and the commands the usage lists as "  PROGRAM COMMAND".
  { grep -oE -- '--[a-z][a-z-]*' "$work/help.txt" || true
    sed -nE "s/^ +$program ([a-z][a-z-]*).*/\\1/p" "$work/help.txt"; } | sort -u > "$work/words"
  [ -s "$work/words" ] || { echo "$help printed no options"; fail=1; }
  while read -r word; do
    grep -qE -- "(^|[^a-z-])$word([^a-z-]|\$)" "$work/page.txt" ||
      { echo "$(basename "$page") lacks $word of '$program ${command[*]:1}'"; fail=1; }
  done < "$work/words"
done
[ "$fail" = 0 ] && echo "$(basename "$page") describes every option of its program"
exit $fail
