#!/usr/bin/env bash
# Checks that built programs and libraries carry Debian's hardening: every
# file read-only relocations bound at start (GNU_RELRO, BIND_NOW) and the
# stack protector; every program position-independent; and fortified calls
# in every file that calls a function glibc can fortify (as
# hardening-check judges it: a file that calls none has nothing to fortify).
# Usage: hardening.sh FILE...
set -euo pipefail
fail=0
# glibc functions with a checked (__NAME_chk) variant that our code uses.
fortifiable='^(memcpy|memmove|memset|mempcpy|stpcpy|strcpy|strncpy|strcat|strncat|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|vprintf|vfprintf|dprintf|read|pread64|recv|recvfrom|readlink|getcwd|realpath|fgets|fread|wcscpy|mbstowcs|wcstombs|poll|ppoll)$'

for file in "$@"; do
  name=$(basename "$file")
  header=$(readelf -hW "$file")
  dynamic=$(readelf -dW "$file")
  symbols=$(nm -D --undefined-only "$file" | awk '{print $2}' | sed 's/@.*//')
  grep -q 'GNU_RELRO' <(readelf -lW "$file") || { echo "$name: no GNU_RELRO"; fail=1; }
  grep -qE '\(FLAGS\) +BIND_NOW|\(FLAGS_1\) +Flags:.* NOW' <<< "$dynamic" || { echo "$name: no BIND_NOW"; fail=1; }
  grep -qx '__stack_chk_fail' <<< "$symbols" || { echo "$name: no stack protector"; fail=1; }
  if grep -q 'Shared object file' <<< "$header"; then
    :
  elif ! grep -q 'Position-Independent Executable' <<< "$header" ||
       ! grep -qE '\(FLAGS_1\) +Flags:.* PIE' <<< "$dynamic"; then
    echo "$name: not a position-independent program"; fail=1
  fi
  plain=$(grep -E "$fortifiable" <<< "$symbols" | tr '\n' ' ' || true)
  if [ -n "$plain" ] && ! grep -qE '^__.*_chk$' <(grep -vx '__stack_chk_fail' <<< "$symbols"); then
    echo "$name: calls $plain but none of them fortified"; fail=1
  fi
done
[ "$fail" = 0 ] && echo "hardened: $*"
exit $fail
