#!/bin/bash
# Runs inside the emulated machine of scripts/check-windows-i686.sh, as
# root, from the image's boot unit; the machine powers off when it ends.
# What to do comes from the kernel's command line:
#   lockgate.vm=setup    install the 32-bit Wine from the packages the image
#                        holds (the host cannot: it runs no 32-bit code)
#   lockgate.vm=check    run the checks of the 32-bit path
#   lockgate.checkout=P  where the host's checkout is (mounted there too, so
#                        that the test programs find their build folder)
#   lockgate.build=B     the build folder, relative to the checkout
#   lockgate.out=O       where results go, relative to the checkout
# Each check writes "ok NAME" or "FAIL NAME" to O/results.txt.
set -u
share=/mnt/checkout

arg() { tr ' ' '\n' </proc/cmdline | sed -n "s/^lockgate\.$1=//p"; }
mode=$(arg vm)
checkout=$(arg checkout)
build=$(arg build)
out=$share/$(arg out)
mkdir -p "$out"
results=$out/results.txt
: >"$results"

say() { echo "lockgate-vm: $*"; }

if [ "$mode" = setup ]; then
  # Every package is already in the image's apt cache: nothing is fetched.
  if DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends --no-download wine32:i386 >"$out/setup.log" 2>&1 &&
    [ -x /usr/lib/wine/wine ]; then
    apt-get clean
    echo "ok setup" >>"$results"
  else
    echo "FAIL setup" >>"$results"
    tail -20 "$out/setup.log"
  fi
  sync
  exit 0
fi

# The checkout read-only from the host, written over in the machine's own
# disk: Wine prefixes and test folders stay here, and nothing of the
# host's build folder changes.
mkdir -p "$checkout" /var/tmp/overlay/upper /var/tmp/overlay/work
mount -t overlay overlay -o "lowerdir=$share,upperdir=/var/tmp/overlay/upper,workdir=/var/tmp/overlay/work" \
  "$checkout" || { echo "FAIL mount-checkout" >>"$results"; exit 0; }
cd "$checkout" || exit 0

record() { # record NAME STATUS
  if [ "$2" -eq 0 ]; then echo "ok $1" >>"$results"; else echo "FAIL $1" >>"$results"; fi
  say "$(tail -1 "$results")"
}

# --- the Wine end-to-end set, with the 32-bit host and stand-in ----------
# The tests share one prefix in the build folder, as they do on a
# developer's machine. Making it takes minutes under emulation, longer than
# a test waits for an answer, so it is made first, with the environment
# lockgate gives Wine; the service check below makes its own at the
# service's first start.
say "making the tests' 32-bit Wine prefix"
prefix=$checkout/$build/tests/e2e/wine-prefix-i686
started=$SECONDS
env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all LC_ALL=zh_CN.UTF-8 \
  WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe=' \
  sh -c 'timeout 900 /usr/lib/wine/wine wineboot --init && timeout 120 /usr/lib/wine/wineserver -w' \
  >"$out/prefix.log" 2>&1
record e2e-wine-prefix-made $? 
say "the prefix took $((SECONDS - started)) s"

say "the Wine end-to-end tests under 32-bit Wine"
LOCKGATE_TEST_WINDOWS_ARCH=i686 timeout 1800 "$build/tests/e2e/lockgate_e2e_tests" \
  --gtest_filter='WineEncoderHostTest.*' --gtest_color=no >"$out/e2e.log" 2>&1
e2e_status=$?
sed -n 's/^\[       OK \] \([^ ]*\).*/ok \1/p; s/^\[  FAILED  \] \([^ ]*\) (.*/FAIL \1/p; s/^\[  SKIPPED \] \([A-Za-z]*\.[^ ]*\) (.*/FAIL \1 (skipped)/p' \
  "$out/e2e.log" >>"$results"
if ! grep -q '^ok WineEncoderHostTest' "$results"; then
  echo "FAIL WineEncoderHostTest (exit $e2e_status, see e2e.log)" >>"$results"
fi

# --- the encoder host benchmark, with its 32-bit row ----------------------
# Not a check: under software emulation the figures only show the path works.
if [ -x "$build/bench/encoder_roundtrip" ]; then
  say "encoder_roundtrip"
  LOCKGATE_BENCH_I686_PREFIX=$prefix timeout 600 "$build/bench/encoder_roundtrip" 2000 >"$out/encoder-roundtrip.txt" 2>"$out/encoder-roundtrip.log"
fi

# --- the package under systemd, with the README's drop-in -----------------
bash "$checkout/scripts/vm/service-check.sh" "$checkout" "$build" "$out" >"$out/service.log" 2>&1
cat "$out/service-results.txt" >>"$results" 2>/dev/null || echo "FAIL service-check (no results)" >>"$results"

say "done: $(grep -c '^ok ' "$results") passed, $(grep -c '^FAIL ' "$results") failed"
sync
exit 0
