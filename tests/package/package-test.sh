#!/usr/bin/env bash
# Builds the Debian package with cpack and checks what it holds. Then, in
# throw-away roots (never the machine's own), unpacks it and runs its
# maintainer scripts with every path pointed into that root: the commands
# that would change the machine's users and services are stand-ins that
# record how they were called, setpriv runs its command without changing
# user, and update-alternatives is the real one on the root's own
# alternatives and admin folders. lockgate is started there through its
# /usr/bin wrapper on the stand-in encoder and issues a card.
#
# Covered: a fresh site (its folders, owners, modes and passwords), the
# program folder nobody but root can write, a reinstall that keeps the
# site's files, passwords and chosen encoder library, a service user who
# plants links for root to write through, an upgrade from the layout where
# the site's files lived beside the programs, the wrappers' word to a user
# who cannot open the site's files, and a purge that follows no link.
# Usage: package-test.sh CPACK BUILD_DIR VERSION HAS_IFPROBE(0|1) HAS_WINDOWS_HOSTS(0|1)
set -euo pipefail
cpack=$1
build=$2
version=$3
has_ifprobe=$4
has_windows_hosts=$5

# Acting as another user (the wrappers' word to someone without the site's
# files, a library of someone else's in the old folder) takes root.
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the package test needs root"
  exit 77
fi
for tool in strace setpriv update-alternatives desktop-file-validate; do
  command -v "$tool" > /dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

work=$(mktemp -d)
lockgate_pid=""
cleanup() {
  if [ -n "$lockgate_pid" ]; then kill -KILL "$lockgate_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- build and inspect ------------------------------------------------------
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb="$work/out/lockgate_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work/out"; echo "FAIL: no $deb"; exit 1; }

# Debian's conventions: lintian finds no error (its output is kept in the
# test's log), copyright, changelog and man pages are there.
"$(dirname "$0")/lintian-deb.sh" "$deb" || fail "lintian: errors or missing documents (above)"

dpkg-deb -c "$deb" > "$work/contents"
programs=(lockgate pmsclient encodersim)
if [ "$has_ifprobe" = 1 ]; then programs+=(ifprobe); fi
expected=(./usr/lib/lockgate/Client.sql ./usr/lib/lockgate/product.jpg ./usr/lib/lockgate/stand-in/librvk7400.so
          ./lib/systemd/system/lockgate.service
          ./usr/share/applications/lockgate.desktop ./usr/share/icons/hicolor/scalable/apps/lockgate.svg
          ./usr/lib/lockgate/setup/create-site-files ./usr/lib/lockgate/setup/move-old-site-files
          ./usr/lib/lockgate/setup/CreateClientDb ./usr/lib/lockgate/setup/Install.ini)
for program in "${programs[@]}"; do
  expected+=("./usr/lib/lockgate/$program" "./usr/bin/$program")
done
if [ "$has_ifprobe" = 1 ]; then expected+=(./usr/share/applications/ifprobe.desktop); fi
for path in "${expected[@]}"; do
  grep -q " $path\$" "$work/contents" || fail "the package lacks $path"
done
# Every program of the program folder has its wrapper in /usr/bin, but for
# rvkhost and its Windows builds: the encoder library's host process, which
# the programs start themselves, is no command of its own.
grep -q " ./usr/lib/lockgate/rvkhost\$" "$work/contents" || fail "the package lacks rvkhost"
! grep -q " ./usr/bin/rvkhost\$" "$work/contents" || fail "rvkhost has a wrapper in /usr/bin"
# The Windows hosts of rvkhost (for a maker's Windows library under Wine) are
# beside it when mingw-w64 built them, root's and not writable, and the
# package suggests wine; the Windows stand-in library is for tests only.
if [ "$has_windows_hosts" = 1 ]; then
  for exe in rvkhost-x86_64.exe rvkhost-i686.exe; do
    grep -q "^-rwxr-xr-x root/root .* ./usr/lib/lockgate/$exe\$" "$work/contents" ||
      fail "the package lacks $exe as root's non-writable program: $(grep -F "$exe" "$work/contents")"
  done
  [ "$(dpkg-deb -f "$deb" Suggests)" = wine ] || fail "the package does not suggest wine: $(dpkg-deb -f "$deb" Suggests)"
fi
if grep -q -e 'windows-stand-in' -e '\.dll$' "$work/contents"; then
  fail "the package ships the Windows stand-in library: $(grep -e 'windows-stand-in' -e '\.dll$' "$work/contents")"
fi
sed -n 's|^-rwx.* ./usr/lib/lockgate/\([^/]*\)$|\1|p' "$work/contents" | grep -vxE 'rvkhost(-x86_64|-i686)?(\.exe)?' > "$work/programs"
[ -s "$work/programs" ] || fail "no programs in /usr/lib/lockgate"
while read -r program; do
  grep -q " ./usr/bin/$program\$" "$work/contents" || fail "no wrapper /usr/bin/$program"
done < "$work/programs"
# The site's own files are made on the machine, never shipped; the encoder
# library's name is the site's choice, made with update-alternatives.
for name in Install.ini Client.db encodersim.db Option.ini librvk7400.so; do
  if grep -q " ./usr/lib/lockgate/$name\$" "$work/contents"; then fail "the package ships $name"; fi
done
if grep -q ' ./opt/' "$work/contents"; then fail "the package still installs into /opt"; fi
grep -q '^-rw------- root/root .* ./usr/lib/lockgate/setup/Install.ini$' "$work/contents" ||
  fail "the Install.ini template is not root's alone: $(grep Install.ini "$work/contents")"
# Everything the package installs is root's and writable by root only.
awk '$2 != "root/root" || substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w"' "$work/contents" > "$work/writable"
[ ! -s "$work/writable" ] || fail "not root's alone: $(cat "$work/writable")"

depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6widgets6 libsqlite3-0 libsodium23 libpugixml1v5 libexpat1; do
  [[ "$depends" == *"$package"* ]] || fail "Depends lacks $package: $depends"
done
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "no executable $script"
  sh -n "$work/control/$script" || fail "$script is not valid sh"
done
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" ./usr/share/applications
for entry in "$work"/usr/share/applications/*.desktop; do
  desktop-file-validate "$entry" > "$work/validate.out" 2>&1 && [ ! -s "$work/validate.out" ] ||
    fail "$(basename "$entry"): $(cat "$work/validate.out")"
  program=$(basename "$entry" .desktop)
  grep -qx "Exec=/usr/bin/$program" "$entry" || fail "$program.desktop does not run /usr/bin/$program"
  grep -qP '^Name\[zh_CN\]=\p{Han}+$' "$entry" || fail "$program.desktop has no Chinese Name[zh_CN]"
  grep -qP '^Name=.*\p{Han}' "$entry" || fail "$program.desktop's Name has no Chinese"
done

# --- throw-away roots -------------------------------------------------------
stubs="$work/stubs"
calls="$work/calls"
mkdir "$stubs"
for command in groupadd useradd usermod chown systemctl; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$command" "$calls" > "$stubs/$command"
done
# getent: the users and groups in $work/accounts (passwd lines), none at first.
accounts="$work/accounts"
: > "$accounts"
printf '#!/bin/sh\necho "getent $*" >> "%s"\ngrep "^$2:" "%s" || exit 2\n' "$calls" "$accounts" > "$stubs/getent"
service_user() { echo "lockgate:x:999:999::$1:/usr/sbin/nologin" > "$accounts"; }
# setpriv: recorded, then its command runs as this (test) user.
cat > "$stubs/setpriv" <<STUB
#!/bin/sh
echo "setpriv \$*" >> "$calls"
while [ "\$1" != -- ]; do shift; done
shift
# A sanitizer build's options survive the clean environment the command
# gets (the leak check cannot run under the trace below).
if [ "\$1 \$2" = "env -i" ]; then
  shift 2
  exec env -i \${ASAN_OPTIONS:+ASAN_OPTIONS="\$ASAN_OPTIONS"} \${LSAN_OPTIONS:+LSAN_OPTIONS="\$LSAN_OPTIONS"} \
    \${UBSAN_OPTIONS:+UBSAN_OPTIONS="\$UBSAN_OPTIONS"} \${PROBE_OUT:+PROBE_OUT="\$PROBE_OUT"} "\$@"
fi
exec "\$@"
STUB
# The real update-alternatives, on the root named by ALT_ROOT.
cat > "$stubs/update-alternatives" <<'STUB'
#!/bin/sh
exec /usr/bin/update-alternatives --altdir "$ALT_ROOT/alternatives" --admindir "$ALT_ROOT/admin" \
  --log "$ALT_ROOT/alternatives.log" "$@"
STUB
# dpkg-query --control-path: the old package's md5sums in the root.
printf '#!/bin/sh\necho "$ALT_ROOT/old-md5sums"\n' > "$stubs/dpkg-query"
chmod +x "$stubs"/*

# Unpacks the package into $work/NAME, as dpkg does (again when the root is
# there: a reinstall), with the maintainer scripts and wrappers pointed
# into it.
unpack() {
  local r="$work/$1"
  mkdir -p "$r/control" "$r/alternatives" "$r/admin" "$r/var/lib" "$r/var/log" "$r/etc"
  dpkg-deb -x "$deb" "$r"
  local rewrite=()
  for path in /usr/lib/lockgate /var/lib/lockgate /var/log/lockgate /etc/lockgate /opt/lockgate /run/systemd/system; do
    rewrite+=(-e "s|$path|$r$path|g")
  done
  for script in preinst postinst prerm postrm; do
    sed "${rewrite[@]}" "$work/control/$script" > "$r/control/$script"
  done
  sed -i "${rewrite[@]}" "$r"/usr/bin/*
  if grep -lE '(^|[ ="])(/(opt|usr/lib|var/lib|var/log|etc)/lockgate|/run/systemd)' "$r"/control/* "$r"/usr/bin/*; then
    echo "FAIL: the files above still name a path of the real system"; exit 1
  fi
}
# Runs a maintainer script of a root: maintainer NAME SCRIPT ARGUMENTS...
maintainer() {
  local r="$work/$1" script=$2
  shift 2
  ALT_ROOT="$r" PATH="$stubs:$PATH" sh "$r/control/$script" "$@"
}
alternatives() { ALT_ROOT="$work/$1" "$stubs/update-alternatives" "${@:2}"; }
sha_of() { sha256sum "$@" | cut -d' ' -f1; }
password_of() { sed -n "s/^$2=\([^\r]*\)\r\?\$/\1/p" "$1"; }

# --- a fresh site -----------------------------------------------------------
unpack fresh
r="$work/fresh"
data="$r/var/lib/lockgate"
logs="$r/var/log/lockgate"
: > "$calls"
# Every command the postinst runs, with its arguments, is traced: no
# password may be in one. (A sanitizer build's leak check cannot run under
# ptrace: it is off for the traced run only.)
ALT_ROOT="$r" PATH="$stubs:$PATH" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -qq -e trace=execve -s 4096 -o "$work/exec.trace" \
  sh "$r/control/postinst" configure > "$work/postinst.out" 2>&1 || fail "postinst configure failed: $(cat "$work/postinst.out")"
for call in "groupadd --system lockgate" \
            "useradd --system --gid lockgate --home-dir $data --no-create-home --shell /usr/sbin/nologin" \
            "chown lockgate:lockgate $data" "chown lockgate:lockgate $logs" \
            "setpriv --reuid=lockgate --regid=lockgate --init-groups -- env -i " "as-service-user $r/usr/lib/lockgate/setup/create-site-files"; do
  grep -qF "$call" "$calls" || fail "postinst did not run: $call"
done
# Root gives away the two folders it made, and nothing else.
grep '^chown' "$calls" | grep -vxF -e "chown lockgate:lockgate $data" -e "chown lockgate:lockgate $logs" > "$work/chowns" || true
[ ! -s "$work/chowns" ] || fail "postinst changed owners beyond the site's folders: $(cat "$work/chowns")"
for folder in "$data" "$logs"; do
  [ "$(stat -c %a "$folder")" = 700 ] || fail "$folder's mode is $(stat -c %a "$folder")"
done
for name in Install.ini Client.db encodersim.db; do
  [ "$(stat -c %a "$data/$name" 2>/dev/null)" = 600 ] || fail "postinst left $name missing or readable by others"
done
# The program folder stays as the package made it: root's, writable by root only.
find "$r/usr/lib/lockgate" ! -type l -perm /022 > "$work/writable"
[ ! -s "$work/writable" ] || fail "writable beyond root in the program folder: $(cat "$work/writable")"
[ "$(readlink -f "$r/usr/lib/lockgate/librvk7400.so")" = "$r/usr/lib/lockgate/stand-in/librvk7400.so" ] ||
  fail "the encoder library is not the stand-in: $(ls -l "$r/usr/lib/lockgate/librvk7400.so" 2>&1)"

# A new site's passwords: random, in Install.ini and in root's own file,
# named in the output but never shown there nor in a command line.
initial="$r/etc/lockgate/initial-passwords"
[ "$(stat -c %a "$initial" 2>/dev/null)" = 600 ] || fail "no owner-only $initial"
[ "$(stat -c %a "$r/etc/lockgate")" = 700 ] || fail "$r/etc/lockgate is open to others"
grep -qF "$initial" "$work/postinst.out" || fail "the install's output does not name $initial: $(cat "$work/postinst.out")"
for name in AdminPassword LockDbPassword; do
  value=$(password_of "$initial" "$name")
  [[ "$value" =~ ^[A-HJ-NP-Za-km-z2-9]{16}$ ]] || fail "$name is not 16 random characters: '$value'"
  [ "$(password_of "$data/Install.ini" "$name")" = "$value" ] || fail "Install.ini's $name is not the one shown"
  if [ -n "$value" ] && grep -qF "$value" "$work/postinst.out" "$work/exec.trace" "$calls"; then
    fail "$name appears in the output or a command line"
  fi
done
[ "$(password_of "$initial" AdminPassword)" != "$(password_of "$initial" LockDbPassword)" ] ||
  fail "the two passwords are the same"
service_user "$data"

unpack other
maintainer other postinst configure > /dev/null || fail "postinst configure failed in a second root"
for name in AdminPassword LockDbPassword; do
  [ "$(password_of "$work/other/etc/lockgate/initial-passwords" "$name")" != "$(password_of "$initial" "$name")" ] ||
    fail "two installations made the same $name"
done

# A record store of the first versions (only the index of RoomNo) gets this
# version's indexes from a reinstall and keeps its rows.
other_db="$work/other/var/lib/lockgate/Client.db"
rm -f "$other_db"
sqlite3 "$other_db" "PRAGMA journal_mode=WAL;
  CREATE TABLE T_Room (RoomNo TEXT NOT NULL PRIMARY KEY, LastCheckInTime TEXT);
  CREATE TABLE T_IssueCardRecord (RegisterId TEXT, CardNo TEXT, RoomNo TEXT, CardType INTEGER,
    LastCheckInTime TEXT, CheckInTime TEXT, CheckOutTime TEXT, IsCopy INTEGER, GuestName TEXT, OpratingTime TEXT);
  CREATE INDEX IX_IssueCardRecord_RoomNo ON T_IssueCardRecord(RoomNo);
  INSERT INTO T_IssueCardRecord (RegisterId, CardNo, RoomNo) VALUES ('R1', '1001', '0101');" > /dev/null
chmod 600 "$other_db"
maintainer other postinst configure 1.0.0 > "$work/reinstall.out" 2>&1 || fail "postinst configure (reinstall) failed"
[ "$(sqlite3 "$other_db" "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master
  WHERE type = 'index' AND tbl_name = 'T_IssueCardRecord' ORDER BY name)")" = \
  "IX_IssueCardRecord_OpratingTime IX_IssueCardRecord_RegisterId IX_IssueCardRecord_RoomNo_OpratingTime" ] ||
  fail "a reinstall did not upgrade the record store: $(cat "$work/reinstall.out")"
[ "$(sqlite3 "$other_db" "SELECT RegisterId || CardNo || RoomNo FROM T_IssueCardRecord")" = R110010101 ] ||
  fail "the record store's upgrade lost its rows"

# --- lockgate from the wrappers ---------------------------------------------
# A port nothing uses now, below the range the system hands out to
# outgoing connections (a port taken by one of those cannot be bound).
free_port() {
  local low port
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range)
  for _ in $(seq 100); do
    port=$((10000 + RANDOM % (low - 10000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  return 1
}
# Root runs the wrappers here: away from any terminal this test was started
# on, since root on a terminal is sent to sudo (tested below).
run() { PATH="$stubs:$PATH" setsid --wait "$r/usr/bin/$1" "${@:2}" < /dev/null; }

# Starts lockgate on a free port (another one if that was taken meanwhile)
# and waits until it answers.
start_lockgate() {
  for _ in 1 2 3; do
    port=$(free_port)
    printf '[SysOption]\r\nDoorlockPortNo=%s\r\n\r\n[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n' "$port" \
      > "$data/Option.ini"
    QT_QPA_PLATFORM=offscreen PATH="$stubs:$PATH" setsid "$r/usr/bin/lockgate" < /dev/null > /dev/null 2> "$work/lockgate.err" &
    lockgate_pid=$!
    for _ in $(seq 300); do
      local rc=0
      run pmsclient --timeout 1 read > /dev/null 2>&1 || rc=$?
      [ "$rc" != 2 ] && return 0
      grep -q "Address already in use" "$work/lockgate.err" && break
      kill -0 "$lockgate_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$lockgate_pid" 2>/dev/null || true
    wait "$lockgate_pid" 2>/dev/null || true
    lockgate_pid=""
  done
  cat "$work/lockgate.err"
  return 1
}
stop_lockgate() {
  kill -TERM "$lockgate_pid"
  local rc=0
  wait "$lockgate_pid" || rc=$?
  lockgate_pid=""
  [ "$rc" = 0 ] || fail "lockgate ended with $rc: $(cat "$work/lockgate.err")"
}

# The stand-in's account was seeded with the site's random lock-database
# password: issuing logs in with it.
start_lockgate || { echo "FAIL: lockgate from the package did not start"; exit 1; }
grep -qF "setpriv --reuid=lockgate --regid=lockgate --init-groups -- $r/usr/lib/lockgate/lockgate" "$calls" ||
  fail "the wrapper did not run lockgate as the service user for root"
if run pmsclient issue 0101 "2026-12-16 14:00" "2026-12-18 12:00" --guest 张三 > "$work/issue.out" 2>&1; then
  grep -q '^ResultMessage: 发卡成功$' "$work/issue.out" || fail "issue answered: $(cat "$work/issue.out")"
else
  fail "pmsclient issue: $(cat "$work/issue.out")"
fi
card=$(sed -n 's/^CardNo: //p' "$work/issue.out")
stop_lockgate
logfiles=("$logs"/*.LOG)
[ -f "${logfiles[0]}" ] || fail "lockgate wrote no log in $logs"

# --- reinstall: the site's files, passwords and library stay ----------------
# The site registers the maker's library above the stand-in.
mkdir -p "$r/usr/local/lib/lockgate"
echo "the maker's library" > "$r/usr/local/lib/lockgate/librvk7400.so"
alternatives fresh --install "$r/usr/lib/lockgate/librvk7400.so" lockgate-encoder-library \
  "$r/usr/local/lib/lockgate/librvk7400.so" 50 > /dev/null
printf '; the site was here\r\n' >> "$data/Install.ini"
site_files=("$data/Option.ini" "$data/Install.ini" "$data/Client.db" "$data/encodersim.db" "$initial" "${logfiles[@]}")
sha256sum "${site_files[@]}" > "$work/before"
unpack fresh
maintainer fresh postinst configure 1.0.0 > "$work/postinst.out" 2>&1 || fail "postinst configure (reinstall) failed"
if grep -q 'Created\|passwords' "$work/postinst.out"; then fail "installing again made: $(cat "$work/postinst.out")"; fi
sha256sum --quiet -c "$work/before" || fail "installing again changed the site's files"
[ "$(readlink -f "$r/usr/lib/lockgate/librvk7400.so")" = "$r/usr/local/lib/lockgate/librvk7400.so" ] ||
  fail "installing again replaced the site's encoder library: $(readlink -f "$r/usr/lib/lockgate/librvk7400.so")"
# The records and the stand-in's card survived: lockgate reads the same card.
alternatives fresh --set lockgate-encoder-library "$r/usr/lib/lockgate/stand-in/librvk7400.so" > /dev/null
start_lockgate || { echo "FAIL: lockgate did not start after installing again"; exit 1; }
run pmsclient read > "$work/read.out" 2>&1 || fail "pmsclient read: $(cat "$work/read.out")"
grep -qx "CardNo: $card" "$work/read.out" || fail "read $(cat "$work/read.out"), issued $card"
stop_lockgate

# A manual choice stays too, even of a library below the stand-in's priority.
alternatives fresh --install "$r/usr/lib/lockgate/librvk7400.so" lockgate-encoder-library \
  "$r/usr/local/lib/lockgate/librvk7400.so" 5 > /dev/null
alternatives fresh --set lockgate-encoder-library "$r/usr/local/lib/lockgate/librvk7400.so" > /dev/null
maintainer fresh postinst configure 1.0.0 > /dev/null || fail "postinst configure (reinstall) failed"
[ "$(readlink -f "$r/usr/lib/lockgate/librvk7400.so")" = "$r/usr/local/lib/lockgate/librvk7400.so" ] ||
  fail "installing again replaced the site's manual choice of encoder library"
# Removing takes back the stand-in only.
maintainer fresh prerm remove || fail "prerm remove failed"
[ "$(readlink -f "$r/usr/lib/lockgate/librvk7400.so")" = "$r/usr/local/lib/lockgate/librvk7400.so" ] ||
  fail "removing took the site's encoder library"
alternatives fresh --query lockgate-encoder-library > "$work/query"
if grep -q stand-in "$work/query"; then fail "removing left the stand-in registered"; fi
maintainer fresh postrm remove || fail "postrm remove failed"
[ -f "$data/Client.db" ] || fail "removing deleted the records"

# --- purge: what the folders hold is deleted, never what a link names -------
mkdir "$work/outside"
echo "someone else's" > "$work/outside/keep"
ln -s "$work/outside" "$data/wine"
ln -s "$work/outside/keep" "$logs/20260101.LOG"
maintainer fresh postrm purge || fail "postrm purge failed"
for gone in "$data" "$logs" "$initial"; do
  [ ! -e "$gone" ] || fail "purging left $gone"
done
[ "$(cat "$work/outside/keep" 2>/dev/null)" = "someone else's" ] || fail "purging deleted what a link named"

# --- the service user plants links for root -----------------------------------
# As the service user: Install.ini replaced by a link to a file of root's
# under the name the install step writes first, Client.db by a link to
# where root would create a file.
unpack attack
r="$work/attack"
data="$r/var/lib/lockgate"
maintainer attack postinst configure > /dev/null || fail "postinst configure failed"
echo "root's own" > "$work/roots-file"
rm "$data/Install.ini" "$data/Client.db"
ln -s "$work/roots-file" "$data/Install.ini.new"
ln -s "$work/created-by-root" "$data/Client.db"
: > "$calls"
maintainer attack postinst configure 1.0.0 > "$work/postinst.out" 2>&1 || true
[ "$(cat "$work/roots-file")" = "root's own" ] || fail "a reinstall wrote through the service user's link"
[ ! -e "$work/created-by-root" ] || fail "a reinstall created a file where the service user's link pointed"
if grep -q '^chown\|^chmod' "$calls"; then fail "a reinstall changed owners: $(grep '^ch' "$calls")"; fi

# Install.ini replaced by a FIFO that nobody writes, with encodersim.db gone
# (so the install step reads the site's Install.ini): the reinstall neither
# hangs nor reads it as root. The command the service user runs gets a
# clean environment, the template through a pipe and no descriptor of
# root's beyond 0-2.
rm -f "$data/Install.ini" "$data/Install.ini.new" "$data/encodersim.db"
mkfifo "$data/Install.ini"
setup="$r/usr/lib/lockgate/setup"
mv "$setup/create-site-files" "$setup/create-site-files.real"
# (In Perl: a shell adds descriptors of its own with any redirection.)
cat > "$setup/create-site-files" <<'PROBE'
#!/usr/bin/perl
opendir(my $folder, "/proc/self/fd") or die;
my @fds = map { my $t = readlink("/proc/self/fd/$_") // ""; "$_ $t\n" } grep { /^\d+$/ } readdir($folder);
closedir($folder);
@fds = grep { !m{ /proc/\d+/fd$} && !m{ \Q$0\E$} } @fds;
open(my $out, ">", "$ENV{PROBE_OUT}.fds") or die;
print $out @fds;
close($out);
open($out, ">", "$ENV{PROBE_OUT}.env") or die;
print $out map { "$_=$ENV{$_}\n" } sort keys %ENV;
close($out);
exec("$0.real", @ARGV);
PROBE
# Where the probe writes: the only variable it sees beyond the clean
# environment, passed on for the test by the stand-in setpriv above.
export PROBE_OUT="$work/child"
chmod 755 "$setup/create-site-files"
rc=0
timeout 60 env ALT_ROOT="$r" PATH="$stubs:$PATH" sh "$r/control/postinst" configure 1.0.0 \
  > "$work/postinst.out" 2>&1 3< "$r/usr/lib/lockgate/setup/Install.ini" || rc=$?
[ "$rc" != 124 ] || fail "a reinstall hung on a FIFO the service user put in place of Install.ini"
[ -p "$data/Install.ini" ] || fail "the reinstall replaced the service user's Install.ini"
! grep -q '^HOME=/root$\|^SUDO_\|^ALT_ROOT=' "$work/child.env" ||
  fail "the service user's command got root's environment: $(cat "$work/child.env")"
grep -qx "HOME=$data" "$work/child.env" || fail "the service user's command has no HOME of its own: $(cat "$work/child.env")"
# Each descriptor and its target, but the probe's own script.
[ "$(cut -d' ' -f1 "$work/child.fds" | sort -n | tr '\n' ' ')" = "0 1 2 " ] ||
  fail "the service user's command got more than 0-2: $(cat "$work/child.fds")"
grep -q '^0 pipe:' "$work/child.fds" || fail "the template did not come through a pipe: $(cat "$work/child.fds")"
unset PROBE_OUT
mv "$setup/create-site-files.real" "$setup/create-site-files"

# --- upgrade from the layout with the site's files beside the programs -------
unpack upgrade
r="$work/upgrade"
data="$r/var/lib/lockgate"
logs="$r/var/log/lockgate"
old="$r/opt/lockgate"
mkdir -p "$old"
chmod 1775 "$old"
for name in Install.ini Option.ini Option.key Client.db encodersim.db 20261201.LOG 20261202.LOG; do
  echo "the site's $name" > "$old/$name"
done
printf '[Install]\r\nAdminPassword=site-admin\r\nLockDbPassword=site-lockdb\r\n' > "$old/Install.ini"
chmod 600 "$old"/*
sha256sum "$old"/* | sed "s|$old/||" > "$work/old-site"
ln -s "$work/roots-file" "$old/Client.db-wal"
# A name the service user chose, with escape sequences for root's terminal.
evil_log="$old/$(printf 'evil\033[2J\033]0;owned\007')20261203.LOG"
echo "the site's evil log" > "$evil_log"
chmod 600 "$evil_log"
service_user "$old"
# Under systemd, with the old service running.
mkdir -p "$r/run/systemd/system"
: > "$calls"
maintainer upgrade postinst configure 0.9.0 > "$work/postinst.out" 2>&1 || fail "postinst configure (upgrade) failed: $(cat "$work/postinst.out")"
if LC_ALL=C grep -q "$(printf '[\033\007]')" "$work/postinst.out"; then
  fail "the upgrade printed a control character the service user chose: $(cat -v "$work/postinst.out")"
fi
rm -f "$logs"/evil*
[ "$(stat -c %a "$old" 2>/dev/null || echo gone)" != 1775 ] || fail "the upgrade left $old open to the service user"
(cd "$data" && sha256sum --quiet -c <(grep -v '\.LOG$' "$work/old-site")) || fail "the upgrade did not move the site's data"
(cd "$logs" && sha256sum --quiet -c <(grep '\.LOG$' "$work/old-site")) || fail "the upgrade did not move the site's logs"
for file in "$data"/* "$logs"/*; do
  [ "$(stat -c %a "$file")" = 600 ] || fail "$file is not owner-only after the upgrade"
done
if grep -q 'Created: .*Install.ini\|passwords' "$work/postinst.out"; then
  fail "the upgrade made the site new passwords: $(cat "$work/postinst.out")"
fi
[ ! -e "$r/etc/lockgate/initial-passwords" ] || fail "the upgrade wrote a site's passwords for it"
[ -L "$old/Client.db-wal" ] && [ ! -e "$data/Client.db-wal" ] || fail "the upgrade moved a link"
grep -F "setpriv --reuid=lockgate --regid=lockgate --init-groups -- env -i " "$calls" |
  grep -qF "as-service-user $r/usr/lib/lockgate/setup/move-old-site-files" ||
  fail "the site's files were not moved as the service user"
[ "$(cat "$work/roots-file")" = "root's own" ] || fail "the upgrade wrote through a link"
grep -qxF "usermod --home $data lockgate" "$calls" || fail "the service user's home is still $old"
# The old service stops before the files move and starts after.
grep -nE '^systemctl (stop|start|try-restart) lockgate|move-old-site-files' "$calls" | cut -d' ' -f1-2 > "$work/order"
printf '%s\n' "systemctl stop" "setpriv --reuid=lockgate" "systemctl start" > "$work/expected-order"
diff <(cut -d: -f2- "$work/order") "$work/expected-order" > /dev/null ||
  fail "the old service was not stopped while its files moved: $(cat "$work/order")"

# An encoder library a site had put in the old folder in place of the
# stand-in outlives the upgrade (dpkg deletes the old package's files) as the
# site's choice; the stand-in itself, or a file the service user could have
# put there or linked to, does not.
maker_library="$work/maker-library"
echo "the maker's library" > "$maker_library"
stand_in_md5=$(md5sum < "$work/fresh/usr/lib/lockgate/stand-in/librvk7400.so" | cut -d' ' -f1)
while read -r case how library owner expected said; do
  unpack "$case"
  r="$work/$case"
  mkdir -p "$r/opt/lockgate"
  $how "$library" "$r/opt/lockgate/librvk7400.so"
  /bin/chown "$owner" "$r/opt/lockgate/librvk7400.so"
  echo "$stand_in_md5  opt/lockgate/librvk7400.so" > "$r/old-md5sums"
  maintainer "$case" preinst upgrade 0.9.0 > "$work/upgrade.out" 2>&1 || fail "$case: preinst upgrade failed"
  rm "$r/opt/lockgate/librvk7400.so"
  rc=0
  maintainer "$case" postinst configure 0.9.0 >> "$work/upgrade.out" 2>&1 || rc=$?
  grep -q "$said" "$work/upgrade.out" || fail "$case: the upgrade did not say what became of the library: $(cat "$work/upgrade.out")"
  if [ "$expected" = refused ]; then
    # Never left on the stand-in without a word: configuring stops, with
    # the steps, until the site registers its library.
    [ "$rc" != 0 ] || fail "$case: the upgrade left the site on the stand-in"
    grep -qF "update-alternatives --install $r/usr/lib/lockgate/librvk7400.so" "$work/upgrade.out" ||
      fail "$case: no steps to register the library: $(cat "$work/upgrade.out")"
    alternatives "$case" --install "$r/usr/lib/lockgate/librvk7400.so" lockgate-encoder-library "$maker_library" 100 > /dev/null
    maintainer "$case" postinst configure 0.9.0 > /dev/null 2>&1 || fail "$case: configuring failed with the library registered"
    expected=$maker_library
  else
    [ "$rc" = 0 ] || fail "$case: postinst configure failed: $(cat "$work/upgrade.out")"
    expected=$r/usr/lib/lockgate/$expected
  fi
  chosen=$(readlink -f "$r/usr/lib/lockgate/librvk7400.so")
  [ "$chosen" = "$expected" ] || fail "$case: the encoder library is $chosen, not $expected"
  if [ "$case" = keep-maker ]; then
    cmp -s "$chosen" "$library" || fail "$case: the kept library is not the site's one"
    # Purging takes what the package made: the kept copy and its entry.
    maintainer "$case" prerm remove > /dev/null 2>&1 || true
    maintainer "$case" postrm purge > /dev/null 2>&1 || fail "$case: postrm purge failed"
    [ ! -e "$r/usr/lib/lockgate/kept-site-library" ] || fail "$case: purging left the kept library"
    ! alternatives "$case" --query lockgate-encoder-library > /dev/null 2>&1 ||
      fail "$case: purging left the alternative: $(alternatives "$case" --query lockgate-encoder-library)"
  fi
done <<CASES
keep-maker cp $maker_library root kept-site-library/librvk7400.so is.kept.as
keep-stand-in cp $work/fresh/usr/lib/lockgate/stand-in/librvk7400.so root stand-in/librvk7400.so is.the.stand-in
keep-planted cp $maker_library nobody refused is.not.kept
keep-linked ln $work/roots-file root refused is.not.kept
CASES

# --- a user who cannot open the site's files --------------------------------
# Started from a desktop menu as someone else: the wrapper says what to do,
# in a dialog, and starts nothing.
public="$work/public"
mkdir -p "$public/bin" "$public/data"
chmod 711 "$work"
chmod 755 "$public" "$public/bin"
chmod 700 "$public/data"
printf '#!/bin/sh\necho "zenity $*" > %s/dialog\n' "$public" > "$public/bin/zenity"
printf '#!/bin/sh\necho started > %s/started\n' "$public" > "$public/bin/program"
chmod 755 "$public/bin"/*
chmod 777 "$public"
for program in lockgate ifprobe; do
  [ -f "$work/fresh/usr/bin/$program" ] || continue
  sed -e "s|^LOCKGATE_DATA_DIR=.*|LOCKGATE_DATA_DIR=$public/data|" -e "s|^program=.*|program=$public/bin/program|" \
    "$work/fresh/usr/bin/$program" > "$public/bin/$program-wrapper"
  chmod 755 "$public/bin/$program-wrapper"
  rm -f "$public/dialog" "$public/started"
  rc=0
  env -i PATH="$public/bin:/usr/bin:/bin" DISPLAY=:99 setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$public/bin/$program-wrapper" > /dev/null 2> "$work/wrapper.err" < /dev/null || rc=$?
  [ "$rc" = 1 ] || fail "$program's wrapper ended with $rc for a user without the site's files"
  [ ! -e "$public/started" ] || fail "$program's wrapper started the program for a user without the site's files"
  grep -qF "sudo -u lockgate $program" "$work/wrapper.err" || fail "$program's wrapper did not say what to do: $(cat "$work/wrapper.err")"
  grep -qF "sudo -u lockgate $program" "$public/dialog" 2>/dev/null || fail "$program's wrapper showed no dialog"
done

# pmsclient plays the PMS over the network, and encodersim controls a
# stand-in's state in a folder of the user's own (--data-dir): they run
# for anyone.
for program in pmsclient encodersim; do
  sed -e "s|^LOCKGATE_DATA_DIR=.*|LOCKGATE_DATA_DIR=$public/data|" -e "s|^program=.*|program=$public/bin/program|" \
    "$work/fresh/usr/bin/$program" > "$public/bin/$program-wrapper"
  chmod 755 "$public/bin/$program-wrapper"
  rm -f "$public/started"
  env -i PATH="$public/bin:/usr/bin:/bin" setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$public/bin/$program-wrapper" status > /dev/null 2> "$work/wrapper.err" < /dev/null ||
    fail "$program's wrapper refused a user without the site's files: $(cat "$work/wrapper.err")"
  [ -e "$public/started" ] || fail "$program's wrapper did not run $program for a user without the site's files"
done

# --- root and the wrappers ---------------------------------------------------
# The program runs as the service user, who controls what it loads: it never
# gets root's terminal. Root on a terminal (as one of its standard streams,
# or only as the controlling terminal) is sent to sudo and nothing starts;
# root without one gets it started, with no terminal within its reach.
probe="$work/probe"
mkdir -p "$probe"
cat > "$probe/program" <<STUB
#!/bin/sh
read -r _ _ _ _ _ session _ < /proc/\$\$/stat
if (: < /dev/tty) 2> /dev/null; then tty=yes; else tty=no; fi
echo "pid \$\$ session \$session tty \$tty" > "$probe/started"
STUB
chmod 755 "$probe/program"
sed -e "s|^program=.*|program=$probe/program|" "$work/fresh/usr/bin/lockgate" > "$probe/wrapper"
chmod 755 "$probe/wrapper"
while read -r how command; do
  rm -f "$probe/started" "$work/streams.out"
  PATH="$stubs:$PATH" script -qec "$command" /dev/null < /dev/null > "$work/on-terminal.out" 2>&1 || true
  [ ! -e "$probe/started" ] || fail "root's wrapper ran the program on root's terminal ($how)"
  { cat "$work/on-terminal.out" "$work/streams.out" 2> /dev/null || true; } | grep -qF "sudo -u lockgate lockgate" ||
    fail "root's wrapper did not point to sudo ($how): $(cat "$work/on-terminal.out")"
done <<CASES
streams $probe/wrapper --check
controlling-only $probe/wrapper --check < /dev/null > $work/streams.out 2>&1
CASES
rm -f "$probe/started"
PATH="$stubs:$PATH" setsid --wait "$probe/wrapper" < /dev/null > "$work/no-terminal.out" 2>&1 ||
  fail "root's wrapper without a terminal failed: $(cat "$work/no-terminal.out")"
read -r _ _ _ _ _ tty < "$probe/started" 2>/dev/null || fail "root's wrapper without a terminal did not start it"
[ "${tty:-}" = no ] || fail "the program reached a terminal: $(cat "$probe/started")"

[ "$failures" = 0 ] && echo "package test passed: $(basename "$deb")"
exit $((failures > 0))
